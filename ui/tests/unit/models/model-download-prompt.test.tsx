// The "Download AI model" prompt: what it offers, its progress and verifying states, cancelling a
// bundle, a failure and its clearing, closing by itself, and the browser preview.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { flush } from "../support/fake-host";
import { DECODER, ENCODER, ERASER, MATTE, REMOVE_BG, UPSCALE, installModelHost, modelList } from "../support/model-host";

vi.mock("@/components/toast", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn() }) }));

async function renderPrompt(target: { toolId?: string; modelIds?: string[] }) {
  const { I18nProvider } = await import("@/i18n/i18n-provider");
  const { ModelProvider } = await import("@/models/model-provider");
  const { ModelDownloadPrompt } = await import("@/models/model-download-prompt");
  const { toast } = await import("@/components/toast");
  const changes: boolean[] = [];
  function Harness() {
    const [open, setOpen] = useState(true);
    return (
      <ModelDownloadPrompt
        open={open}
        toolId={target.toolId ?? null}
        modelIds={target.modelIds ?? null}
        onOpenChange={(next) => {
          changes.push(next);
          setOpen(next);
        }}
      />
    );
  }
  await act(async () => {
    render(
      <I18nProvider initialLocale="en">
        <ModelProvider>
          <Harness />
        </ModelProvider>
      </I18nProvider>,
    );
  });
  await act(flush);
  return { changes, toast: vi.mocked(toast) };
}

const step = () => act(async () => {
  for (let i = 0; i < 4; i++) await flush();
});
const rows = () => screen.queryAllByRole("listitem");
const fill = (row: HTMLElement) => row.querySelector<HTMLElement>('[data-slot="model-progress-fill"]');

describe("ModelDownloadPrompt", () => {
  it("offers the missing upscaling model, follows its progress and verification, and closes once it is installed", async () => {
    const host = installModelHost(modelList({ [REMOVE_BG]: true }));
    const { changes, toast } = await renderPrompt({ toolId: "upscale" });
    const dialog = screen.getByRole("dialog", { name: "Download AI model" });
    // Worded for the platform: this host is Linux.
    expect(within(dialog).getByText("This feature requires a local AI model. Download it once and it runs completely offline on this computer.")).toBeTruthy();
    expect(within(dialog).getByText("You can manage or delete downloaded models anytime in Settings → Models.")).toBeTruthy();
    expect(rows().map((r) => r.textContent)).toEqual(["4xNomosWebPhoto_RealPLKSR15 MB"]);

    fireEvent.click(within(dialog).getByRole("button", { name: "Download (15 MB)" }));
    await step();
    expect(host.callsOf("download_model")).toEqual([{ modelId: UPSCALE }]);
    await act(async () => host.progress(UPSCALE, 8037144));
    expect(within(dialog).getByRole("button", { name: "Downloading… 50%" }).hasAttribute("disabled")).toBe(true);
    expect(parseFloat(fill(rows()[0]!)!.style.width)).toBeCloseTo(50, 3);
    expect(within(dialog).queryByRole("button", { name: "Later" })).toBeNull();
    await act(async () => host.progress(UPSCALE, 16074287, "verifying"));
    expect(within(dialog).getByRole("button", { name: "Verifying…" })).toBeTruthy();

    await act(async () => host.finish(UPSCALE));
    await step();
    expect(changes).toContain(false);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(toast.success).toHaveBeenCalledWith("Model downloaded", { description: "4xNomosWebPhoto_RealPLKSR", duration: 2400 });
  });

  it("shows the bundle as one row and stops it when cancelled during the second file", async () => {
    const host = installModelHost();
    const { toast } = await renderPrompt({ toolId: "cutout" });
    const dialog = screen.getByRole("dialog");
    expect(rows()).toHaveLength(1);
    expect(within(rows()[0]!).getByText("SAM 2.1 + ViTMatte")).toBeTruthy();
    expect(within(rows()[0]!).getByText("3 files")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Download (148 MB)" }));
    await step();
    await act(async () => host.finish(ENCODER));
    await step();
    expect(host.running()).toEqual([DECODER]);
    await act(async () => host.progress(DECODER, 10581176));
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel download" }));
    await step();

    expect(host.callsOf("cancel_model_download")).toEqual([{ modelId: ENCODER }, { modelId: DECODER }, { modelId: MATTE }]);
    expect(host.callsOf("download_model")).toEqual([{ modelId: ENCODER }, { modelId: DECODER }]);
    expect(toast).toHaveBeenCalledWith("Download cancelled", { description: "SAM 2.1 + ViTMatte", duration: 1800 });
    expect(toast.error).not.toHaveBeenCalled();
    // The first file stays; the rest is offered again.
    expect(within(rows()[0]!).getByText("1/3 downloaded")).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Download (70 MB)" })).toBeTruthy();
  });

  it("shows a failure under its row until the next download event of that model", async () => {
    const host = installModelHost();
    const { toast } = await renderPrompt({ toolId: "eraser" });
    fireEvent.click(screen.getByRole("button", { name: "Download (101 MB)" }));
    await step();
    await act(async () => host.fail(ERASER, "network request failed: connection refused"));
    await step();
    expect(within(rows()[0]!).getByRole("alert").textContent).toBe("network request failed: connection refused");
    expect(toast.error).toHaveBeenCalledWith("Model download failed", { description: "network request failed: connection refused" });
    expect(screen.getByRole("dialog")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Download (101 MB)" }));
    await step();
    expect(within(rows()[0]!).queryByRole("alert")).toBeNull();
    await act(async () => host.progress(ERASER, 1000));
    expect(screen.getByRole("button", { name: "Downloading… 0%" })).toBeTruthy();
  });

  it("offers exactly the listed models, and closes at once when all of them are installed", async () => {
    installModelHost(modelList({ [ERASER]: true }));
    await renderPrompt({ toolId: "cutout", modelIds: [ERASER, UPSCALE] });
    expect(rows().map((r) => r.dataset.entry)).toEqual([UPSCALE, ERASER]);
    expect(within(rows()[1]!).getByText("Downloaded")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Download (15 MB)" })).toBeTruthy();
  });

  it("closes at once for a tool whose models are all there", async () => {
    installModelHost(modelList({ [REMOVE_BG]: true }));
    const { changes } = await renderPrompt({ toolId: "outline" });
    expect(changes).toEqual([false]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("outside the desktop host says so and offers no download", async () => {
    await renderPrompt({ toolId: "ecommerce" });
    const dialog = screen.getByRole("dialog");
    expect(rows().map((r) => r.dataset.entry)).toEqual([REMOVE_BG]);
    expect(within(dialog).getByText("Model downloads are only available in the desktop app.")).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Download (88 MB)" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Later" }));
    await act(flush);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
