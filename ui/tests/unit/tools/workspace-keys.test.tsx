// The batch screens' shortcuts: Ctrl+Enter runs and Ctrl+O opens wherever the focus is, a control
// that acts on Enter itself (a drop-down that would open) included; a frame dialog keeps the keys.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/select";
import { Switch } from "@/components/switch";
import { useWorkspaceKeys } from "@/tools/batch/use-workspace-keys";

function Screen({ onRun, onOpen }: { onRun: () => void; onOpen: () => void }) {
  useWorkspaceKeys(true, { onRun, onOpen });
  return (
    <div>
      <button type="button">Change</button>
      <input aria-label="Suffix" defaultValue="-small" />
      <Switch aria-label="Add suffix" />
      <Select defaultValue="square">
        <SelectTrigger aria-label="Canvas">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value="square">Square</SelectItem>
          <SelectItem value="portrait">Portrait</SelectItem>
        </SelectContent>
      </Select>
    </div>
  );
}

describe("the batch screens' shortcuts", () => {
  it.each([
    ["a button just used (the folder dialog's Change)", () => screen.getByRole("button", { name: "Change" })],
    ["a text field", () => screen.getByRole("textbox", { name: "Suffix" })],
    ["a switch", () => screen.getByRole("switch", { name: "Add suffix" })],
    ["a drop-down, which opens on Enter", () => screen.getByRole("combobox", { name: "Canvas" })],
  ])("Ctrl+Enter runs and Ctrl+O opens with the focus on %s", (_label, target) => {
    const onRun = vi.fn();
    const onOpen = vi.fn();
    render(<Screen onRun={onRun} onOpen={onOpen} />);
    const focused = target();
    focused.focus();
    fireEvent.keyDown(focused, { key: "Enter", ctrlKey: true });
    expect(onRun).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(focused, { key: "o", ctrlKey: true });
    expect(onOpen).toHaveBeenCalledTimes(1);
    // The drop-down stays closed: the shortcut was the run's.
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("leaves the keys to an open dialog of the frame", () => {
    const onRun = vi.fn();
    render(
      <>
        <Screen onRun={onRun} onOpen={vi.fn()} />
        <div data-slot="dialog-content" />
      </>,
    );
    fireEvent.keyDown(screen.getByRole("button", { name: "Change" }), { key: "Enter", ctrlKey: true });
    expect(onRun).not.toHaveBeenCalled();
  });
});
