// The segmented control: pressed state, names, no highlight for an unknown value, disabled state.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { SegmentedControl } from "@/components/segmented-control";

const options = [
  { value: "grid", label: "Grid" },
  { value: "list", label: "List", ariaLabel: "List view" },
  { value: "compare", label: "" , ariaLabel: "Compare" },
] as const;

describe("SegmentedControl", () => {
  it("presses the chosen option and reports every click, even on the chosen one", () => {
    const onChange = vi.fn();
    render(<SegmentedControl options={options} value="grid" onChange={onChange} />);
    expect(screen.getByRole("button", { name: "Grid" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "List view" }).getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Grid" }));
    fireEvent.click(screen.getByRole("button", { name: "Compare" }));
    expect(onChange.mock.calls).toEqual([["grid"], ["compare"]]);
  });

  it("shows no highlight for a value that is not among the options, and names icon-only options natively", () => {
    const { container } = render(<SegmentedControl options={options} value="other" onChange={() => {}} />);
    expect(container.querySelector('[data-slot="segmented-control-highlight"]')).toBeNull();
    expect(screen.getAllByRole("button").every((b) => b.getAttribute("aria-pressed") === "false")).toBe(true);
    expect(screen.getByRole("button", { name: "Compare" }).getAttribute("title")).toBe("Compare");
  });

  it("ignores clicks while disabled", () => {
    const onChange = vi.fn();
    render(<SegmentedControl options={options} value="grid" onChange={onChange} disabled />);
    fireEvent.click(screen.getByRole("button", { name: "List view" }));
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.getByRole("group").getAttribute("aria-disabled")).toBe("true");
  });
});
