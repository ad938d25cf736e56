// Settings, Models: rows per tool, their states and buttons, retry after a failure, deleting a
// partial bundle, the stored size and folder, and the browser preview.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { flush } from "../support/fake-host";
import { DECODER, ENCODER, ERASER, MATTE, REMOVE_BG, UPSCALE, installModelHost, modelList } from "../support/model-host";

vi.mock("@/components/toast", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn() }) }));

async function renderSection() {
  const { I18nProvider } = await import("@/i18n/i18n-provider");
  const { ModelProvider } = await import("@/models/model-provider");
  const { ModelsSection } = await import("@/settings/models-section");
  const { toast } = await import("@/components/toast");
  await act(async () => {
    render(
      <I18nProvider initialLocale="en">
        <ModelProvider>
          <ModelsSection />
        </ModelProvider>
      </I18nProvider>,
    );
  });
  await act(flush);
  return vi.mocked(toast);
}

const step = () => act(async () => {
  for (let i = 0; i < 4; i++) await flush();
});
const row = (key: string) => document.querySelector<HTMLElement>(`[data-slot="model-row"][data-entry="${key}"]`)!;
const BUNDLE = "cutout:cutout-sam2.1-vitmatte";

describe("ModelsSection", () => {
  it("groups rows by tool in catalogue order and shows each row's state, size, files and buttons", async () => {
    installModelHost(modelList({ [UPSCALE]: 16000000, [ENCODER]: true, [MATTE]: true }));
    await renderSection();
    const tools = [...document.querySelectorAll<HTMLElement>('[data-slot="model-tool"]')];
    expect(tools.map((s) => s.getAttribute("aria-label"))).toEqual(["Freeform Cutout", "Remove Background", "Upscale", "AI Eraser"]);

    const upscale = within(row(UPSCALE));
    expect(upscale.getByText("Downloaded")).toBeTruthy();
    expect(upscale.getByText("15 MB")).toBeTruthy();
    expect(upscale.getByRole("button", { name: "Delete" })).toBeTruthy();

    const bundle = within(row(BUNDLE));
    expect(bundle.getByText("SAM 2.1 + ViTMatte")).toBeTruthy();
    expect(bundle.getByText("2/3 downloaded")).toBeTruthy();
    expect(bundle.getByText("148 MB · 3 files")).toBeTruthy();
    expect(bundle.getByRole("button", { name: "Delete" })).toBeTruthy();
    expect(bundle.getByRole("button", { name: "Download" })).toBeTruthy();

    expect(within(row(REMOVE_BG)).getByText("Not downloaded")).toBeTruthy();
    expect(screen.getByTestId("models-stored").textContent).toBe(`${Math.round((16000000 + 81596539 + 52284501) / 1048576)} MB stored locally`);
    expect(screen.getByRole("button", { name: "Open folder" })).toBeTruthy();
  });

  it("downloads only a bundle's missing files, showing progress on the row, and deletes only its installed ones", async () => {
    const host = installModelHost(modelList({ [DECODER]: true }));
    const toast = await renderSection();
    fireEvent.click(within(row(BUNDLE)).getByRole("button", { name: "Download" }));
    await step();
    expect(host.running()).toEqual([ENCODER]);
    await act(async () => host.progress(ENCODER, 40798270));
    const downloading = within(row(BUNDLE));
    // 40.8 MB of the encoder and the whole decoder, of 155 MB.
    expect(downloading.getByText(`Downloading ${Math.round(((40798270 + 21162352) / 155043392) * 100)}%`)).toBeTruthy();
    expect(downloading.queryByRole("button", { name: "Download" })).toBeNull();
    fireEvent.click(downloading.getByRole("button", { name: "Cancel" }));
    await step();
    expect(host.callsOf("cancel_model_download").map((a) => a.modelId)).toEqual([ENCODER, DECODER, MATTE]);
    expect(within(row(BUNDLE)).getByText("1/3 downloaded")).toBeTruthy();

    fireEvent.click(within(row(BUNDLE)).getByRole("button", { name: "Delete" }));
    await step();
    expect(host.callsOf("delete_model")).toEqual([{ modelId: DECODER }]);
    expect(within(row(BUNDLE)).getByText("Not downloaded")).toBeTruthy();
    expect(toast).toHaveBeenLastCalledWith("Model deleted", { description: "SAM 2.1 + ViTMatte", duration: 2000 });
    expect(screen.getByTestId("models-stored").textContent).toBe("No models downloaded yet");
  });

  it("turns a failed download into Retry with its text, which a retry clears", async () => {
    const host = installModelHost();
    await renderSection();
    fireEvent.click(within(row(ERASER)).getByRole("button", { name: "Download" }));
    await step();
    await act(async () => host.fail(ERASER, "server returned HTTP 503"));
    await step();
    expect(within(row(ERASER)).getByRole("alert").textContent).toBe("server returned HTTP 503");
    fireEvent.click(within(row(ERASER)).getByRole("button", { name: "Retry" }));
    await step();
    expect(within(row(ERASER)).queryByRole("alert")).toBeNull();
    await act(async () => host.finish(ERASER));
    await step();
    expect(within(row(ERASER)).getByText("Downloaded")).toBeTruthy();
    expect(host.callsOf("download_model")).toHaveLength(2);
  });

  it("shows Deleting… while a deletion runs", async () => {
    let finish: (value: unknown) => void = () => {};
    const host = installModelHost(modelList({ [ERASER]: true }), {
      delete_model: () => new Promise((resolve) => (finish = resolve)),
    });
    await renderSection();
    fireEvent.click(within(row(ERASER)).getByRole("button", { name: "Delete" }));
    await step();
    const button = within(row(ERASER)).getByRole("button", { name: "Deleting…" });
    expect(button.hasAttribute("disabled")).toBe(true);
    await act(async () => finish({ ...host.models[5], installed: false, installedBytes: null, localPath: null }));
    await step();
    expect(within(row(ERASER)).getByText("Not downloaded")).toBeTruthy();
  });

  it("outside the desktop host shows every model as not downloaded with its buttons off", async () => {
    await renderSection();
    expect(screen.getByText("Model downloads are only available in the desktop app.")).toBeTruthy();
    const rows = [...document.querySelectorAll<HTMLElement>('[data-slot="model-row"]')];
    expect(rows).toHaveLength(4);
    for (const r of rows) {
      expect(within(r).getByText("Not downloaded")).toBeTruthy();
      expect(within(r).getByRole("button", { name: "Download" }).hasAttribute("disabled")).toBe(true);
    }
    expect(screen.queryByRole("button", { name: "Open folder" })).toBeNull();
    expect(screen.getByTestId("models-stored").textContent).toBe("No models downloaded yet");
  });
});
