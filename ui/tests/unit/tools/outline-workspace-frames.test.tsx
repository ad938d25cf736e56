// The outline screen while the stage's frame is drawn in workers (the stage stands in here, holding
// its frames as the fallback does): a slider step reaches the panel once that frame is drawn, and a
// click made meanwhile (a reset) is not undone by the step's late render.
import { act, fireEvent } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { flush } from "../support/fake-host";
import { click, panel, renderOutline, sliderNamed } from "./outline-workspace-support";

const stage = vi.hoisted(() => ({ holdFrame: null as (() => () => void) | null }));

vi.mock("@/tools/outline/render/stage-canvas", () => ({
  OutlineStageCanvas: (props: { holdFrame?: () => () => void }) => {
    stage.holdFrame = props.holdFrame ?? null;
    return null;
  },
  readOutlineStage: () => null,
}));

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

const step = (label: string) =>
  act(async () => {
    fireEvent.keyDown(sliderNamed(label), { key: "ArrowRight" });
    await flush();
  });
const valueOf = (label: string) => Number(sliderNamed(label).getAttribute("aria-valuenow"));

describe("outline screen with the stage's frames in flight", () => {
  it("shows a slider step on the panel once the frame is drawn, and keeps a reset made meanwhile", async () => {
    const host = await renderOutline(["/pics/cat.jpg"]);
    expect(stage.holdFrame).not.toBeNull();
    const start = valueOf("Outline width");

    let release = stage.holdFrame!();
    await step("Outline width");
    expect(valueOf("Outline width")).toBe(start);
    await act(async () => {
      release();
      await flush();
    });
    const stepped = valueOf("Outline width");
    expect(stepped).toBeGreaterThan(start);

    // A step waiting for its frame, then a reset: the reset stays once the frame is drawn.
    release = stage.holdFrame!();
    await step("Outline width");
    await click(panel().getByRole("button", { name: "Reset parameters" }));
    await act(async () => {
      release();
      await flush();
    });
    expect(valueOf("Outline width")).toBe(start);
    await click(panel().getByRole("button", { name: /^Export/ }));
    const [request] = host.callsOf("outline_images")[0]!.requests as { config: { widthRatio: number } }[];
    expect(request!.config.widthRatio).toBe(start);
  });
});
