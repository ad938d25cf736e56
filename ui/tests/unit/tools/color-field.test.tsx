// The JPEG background field of the convert and upscale screens: the text stands as typed until the
// field is left or holds six digits, while each valid colour on the way already reaches the screen.
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { ColorField } from "@/tools/batch/color-field";

const SWATCHES = ["#FFFFFF", "#000000", "#F5F5F5"] as const;

function renderField(initial = "#FFFFFF") {
  const changes: string[] = [];
  function Screen() {
    const [value, setValue] = useState(initial);
    return (
      <ColorField
        value={value}
        onChange={(color) => {
          changes.push(color);
          setValue(color);
        }}
        swatches={SWATCHES}
        texts={{ picker: "Pick", swatch: (color) => `Use ${color}`, field: "Background" }}
      />
    );
  }
  render(<Screen />);
  const field = screen.getByRole("textbox", { name: "Background" }) as HTMLInputElement;
  const type = (text: string) => fireEvent.change(field, { target: { value: text } });
  return { field, type, changes };
}

describe("ColorField", () => {
  it("keeps every text typed on the way to #123456, and the screen gets each valid colour", () => {
    const { field, type, changes } = renderField();
    const shown: string[] = [];
    for (const text of ["#", "#1", "#12", "#123", "#1234", "#12345", "#123456"]) {
      type(text);
      shown.push(field.value);
    }
    expect(shown).toEqual(["#", "#1", "#12", "#123", "#1234", "#12345", "#123456"]);
    expect(changes).toEqual(["#112233", "#123456"]);
  });

  it.each([
    ["six digits without the mark", "0a0b0c", "#0A0B0C", ["#0A0B0C"]],
    ["six digits with spaces around", " #abcdef ", "#ABCDEF", ["#ABCDEF"]],
  ])("writes out %s in the normal form at once", (_, typed, shown, changes) => {
    const field = renderField();
    field.type(typed);
    expect(field.field.value).toBe(shown);
    expect(field.changes).toEqual(changes);
  });

  it.each([
    ["a shorthand", "#0f0", "#00FF00", ["#00FF00"]],
    ["an unfinished text", "#12", "#FFFFFF", []],
    ["five digits", "#12345", "#FFFFFF", []],
  ])("on leaving the field, %s gives way to the colour in use", (_, typed, shown, changes) => {
    const field = renderField();
    field.type(typed);
    fireEvent.blur(field.field);
    expect(field.field.value).toBe(shown);
    expect(field.changes).toEqual(changes);
  });

  it("a swatch replaces a half-typed text", () => {
    const { field, type, changes } = renderField();
    type("#12");
    fireEvent.click(screen.getByRole("button", { name: "Use #000000" }));
    expect(field.value).toBe("#000000");
    expect(changes).toEqual(["#000000"]);
  });
});
