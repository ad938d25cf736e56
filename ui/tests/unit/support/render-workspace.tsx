// Mounts one tool screen the way the frame does (English texts, tooltips, active, and for the AI
// screens the window's model store), after the test installed its fake host: the screen's module is
// imported afresh so it reads that host. With
// helpers for the steps the screen tests share: dropping files on the window, and a click or a host
// event followed by the promise callbacks it starts.
import { act, fireEvent, render } from "@testing-library/react";
import type { ComponentType } from "react";
import type { WorkspaceProps } from "@/app/workspaces";
import type { ModelStore } from "@/models/model-store";
import { flush, type FakeHost } from "./fake-host";

export async function renderWorkspace(
  load: () => Promise<ComponentType<WorkspaceProps>>,
  props: Omit<WorkspaceProps, "active"> = {},
  /** The model store to mount: true for a fresh one, or a store the test drives. */
  options: { models?: boolean | ModelStore } = {},
): Promise<void> {
  const Workspace = await load();
  const { I18nProvider } = await import("@/i18n/i18n-provider");
  const { TooltipProvider } = await import("@/components/tooltip");
  const { ModelProvider } = await import("@/models/model-provider");
  const screen = (
    <TooltipProvider>
      <Workspace active {...props} />
    </TooltipProvider>
  );
  await act(async () => {
    render(<I18nProvider initialLocale="en">{options.models ? <ModelProvider store={options.models === true ? undefined : options.models}>{screen}</ModelProvider> : screen}</I18nProvider>);
  });
  await act(flush);
}

/** Files dropped on the window, and the reading they start. */
export async function dropFiles(host: FakeHost, paths: string[]): Promise<void> {
  await act(async () => {
    host.emit("host://drag-drop", { paths });
    await flush();
    await flush();
  });
}

/** A click and the work it starts (a run sends its request, then awaits the reply). */
export async function clickAndSettle(element: HTMLElement): Promise<void> {
  await act(async () => {
    fireEvent.click(element);
    await flush();
    await flush();
  });
}
