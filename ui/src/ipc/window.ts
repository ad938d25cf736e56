// Operations of the main window behind the drawn caption buttons (a Windows host only; Linux keeps
// the system's own decorations). Failures are logged and change nothing.
import { invokeCommand, isDesktop, listenEvent, noopUnlisten, type Unlisten } from "./bridge";

const MAIN = { label: "main" };

async function windowOp(op: "minimize" | "toggle_maximize" | "close", name: string): Promise<void> {
  if (!isDesktop()) return;
  try {
    await invokeCommand(`plugin:window|${op}`, MAIN);
  } catch (error) {
    console.warn(`window ${name} failed`, error);
  }
}

export const minimizeWindow = () => windowOp("minimize", "minimize");
export const toggleMaximizeWindow = () => windowOp("toggle_maximize", "toggleMaximize");
export const closeWindow = () => windowOp("close", "close");

export async function isWindowMaximized(): Promise<boolean> {
  if (!isDesktop()) return false;
  try {
    return (await invokeCommand<boolean>("plugin:window|is_maximized", MAIN)) === true;
  } catch {
    return false;
  }
}

export async function onWindowResized(callback: () => void): Promise<Unlisten> {
  if (!isDesktop()) return noopUnlisten;
  try {
    return await listenEvent("host://window-resized", () => callback());
  } catch {
    return noopUnlisten;
  }
}
