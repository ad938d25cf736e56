// The frame and the model prompt: entering a tool asks for the model list again and offers the
// tool's models only when one is still missing then (a model placed in the folder by hand counts),
// what the workspaces may ask for, and Settings' refresh.
import { act, fireEvent, screen, within } from "@testing-library/react";
import type { ComponentType } from "react";
import { describe, expect, it, vi } from "vitest";
import type { WorkspaceProps } from "@/app/workspaces";
import type { ModelEntry } from "@/ipc/commands/models";
import { flush } from "../support/fake-host";
import { ERASER, REMOVE_BG, UPSCALE, installModelHost, modelList, type ModelHost } from "../support/model-host";
import { renderAppShell } from "../support/render-shell";

vi.mock("@/components/toast", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn() }) }));

// Stand-in workspaces that only offer what the frame handed them.
vi.mock("@/app/workspaces", () => {
  const cache = new Map<string, ComponentType<WorkspaceProps>>();
  return {
    workspaceFor(id: string) {
      let component = cache.get(id);
      if (!component) {
        component = ({ active, onRequestModelDownload, onRequestModels }: WorkspaceProps) => (
          <section aria-label={`workspace ${id}`} hidden={!active}>
            {onRequestModelDownload ? <button onClick={onRequestModelDownload}>ask for my models</button> : null}
            {onRequestModels ? <button onClick={() => onRequestModels([ERASER, UPSCALE])}>ask for two models</button> : null}
          </section>
        );
        cache.set(id, component);
      }
      return component;
    },
  };
});

async function renderShell(host: ModelHost) {
  void host;
  await renderAppShell();
}

const frame = { app_info: () => ({ name: "Morvane", version: "1.0.5", os: "linux", arch: "x86_64" }), set_window_theme: () => null };
const rail = () => within(screen.getByRole("navigation", { name: "Tools", hidden: true }));
const step = () => act(async () => {
  for (let i = 0; i < 4; i++) await flush();
});
const promptRows = () => [...document.querySelectorAll<HTMLElement>('[data-slot="model-prompt-row"]')].map((r) => r.dataset.entry);

/** A list_models whose replies the test hands out one by one, after the first. */
function heldLists(first: ModelEntry[]) {
  const waiting: ((list: ModelEntry[]) => void)[] = [];
  let calls = 0;
  return {
    handler: () => (calls++ === 0 ? first : new Promise<ModelEntry[]>((resolve) => waiting.push(resolve))),
    answer: (list: ModelEntry[]) => waiting.shift()!(list),
    get waiting() {
      return waiting.length;
    },
  };
}

describe("the frame's model prompt", () => {
  it("opens for a tool whose model is still missing in the fresh list, and closes by itself after the download", async () => {
    const lists = heldLists(modelList());
    const host = installModelHost(modelList(), { ...frame, list_models: lists.handler });
    await renderShell(host);
    fireEvent.click(rail().getByRole("button", { name: "Upscale" }));
    // Not from the list known before: the folder may have changed since.
    await step();
    expect(lists.waiting).toBe(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => lists.answer(modelList()));
    await step();
    const dialog = screen.getByRole("dialog", { name: "Download AI model" });
    expect(promptRows()).toEqual([UPSCALE]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Download (15 MB)" }));
    await step();
    await act(async () => host.finish(UPSCALE));
    await step();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("offers the background-removal model to the white-background and outline tools, and going home closes it", async () => {
    const host = installModelHost(modelList({ [UPSCALE]: true }), frame);
    await renderShell(host);
    fireEvent.click(screen.getAllByRole("button", { name: "Product White BG" })[0]!);
    await step();
    expect(promptRows()).toEqual([REMOVE_BG]);
    // The modal prompt hides the rail from the accessibility tree meanwhile.
    fireEvent.click(rail().getByRole("button", { name: "Home", hidden: true }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getAllByRole("button", { name: "Subject Outline" })[0]!);
    await step();
    expect(promptRows()).toEqual([REMOVE_BG]);
  });

  it("asks for the list again when nothing is missing, and opens only if the tool is still shown", async () => {
    const lists = heldLists(modelList({ [UPSCALE]: true, [ERASER]: true }));
    const host = installModelHost(modelList(), { ...frame, list_models: lists.handler });
    await renderShell(host);

    fireEvent.click(rail().getByRole("button", { name: "Upscale" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await step();
    expect(lists.waiting).toBe(1);
    fireEvent.click(rail().getByRole("button", { name: "Home" }));
    await act(async () => lists.answer(modelList({ [ERASER]: true })));
    await step();
    expect(screen.queryByRole("dialog")).toBeNull();

    // This time the tool is still open when the list shows its model gone.
    fireEvent.click(rail().getByRole("button", { name: "AI Eraser" }));
    await step();
    await act(async () => lists.answer(modelList({ [UPSCALE]: true })));
    await step();
    expect(promptRows()).toEqual([ERASER]);

    // Dismissed, then the rail entry of the open tool checks again.
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(rail().getByRole("button", { name: "AI Eraser" }));
    await step();
    await act(async () => lists.answer(modelList({ [UPSCALE]: true })));
    await step();
    expect(promptRows()).toEqual([ERASER]);
  });

  it("finds a model placed in the folder by hand while the window is open: no prompt on the next entry", async () => {
    const lists = heldLists(modelList());
    const host = installModelHost(modelList(), { ...frame, list_models: lists.handler });
    await renderShell(host);
    fireEvent.click(rail().getByRole("button", { name: "Upscale" }));
    await step();
    await act(async () => lists.answer(modelList()));
    await step();
    expect(promptRows()).toEqual([UPSCALE]);
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    fireEvent.click(rail().getByRole("button", { name: "Home" }));

    // The file is copied in; the frame's list still says missing until it is asked again.
    fireEvent.click(rail().getByRole("button", { name: "Upscale" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await step();
    await act(async () => lists.answer(modelList({ [UPSCALE]: true })));
    await step();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("region", { name: "workspace upscale" })).toBeTruthy();
  });

  it("opens the prompt a workspace asks for: its own models, or the pipeline's list", async () => {
    const host = installModelHost(modelList({ [UPSCALE]: true, [REMOVE_BG]: true }), frame);
    await renderShell(host);
    fireEvent.click(rail().getByRole("button", { name: "Compress" }));
    await step();
    expect(within(screen.getByRole("region", { name: "workspace compress" })).queryByRole("button")).toBeNull();

    fireEvent.click(rail().getByRole("button", { name: "Freeform Cutout" }));
    await step();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    fireEvent.click(within(screen.getByRole("region", { name: "workspace cutout" })).getByRole("button", { name: "ask for my models" }));
    expect(promptRows()).toEqual(["cutout:cutout-sam2.1-vitmatte"]);
    fireEvent.click(screen.getByRole("button", { name: "Later" }));

    // Exactly the listed models, in list order, although the pipeline has none of its own.
    fireEvent.click(rail().getByRole("button", { name: "Batch Pipeline" }));
    await step();
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(within(screen.getByRole("region", { name: "workspace pipeline" })).getByRole("button", { name: "ask for two models" }));
    expect(promptRows()).toEqual([UPSCALE, ERASER]);
  });

  it("asks for the model list each time Settings opens", async () => {
    const host = installModelHost(modelList(), frame);
    await renderShell(host);
    const before = host.callsOf("list_models").length;
    fireEvent.click(rail().getByRole("button", { name: "Settings" }));
    await step();
    expect(host.callsOf("list_models").length).toBe(before + 1);
    expect(host.callsOf("models_dir").length).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "Models" }));
    expect(screen.getByText("No models downloaded yet")).toBeTruthy();
  });
});
