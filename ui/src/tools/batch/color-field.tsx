// The flattening background colour of a JPEG output: swatches, the system colour picker and a hex
// field that takes "#abc", "abc" or "#aabbcc" and ignores anything else until it becomes valid.
//
// API: <ColorField value onChange swatches disabled texts={{ picker, swatch(color) }} />
//      `value` is "#RRGGBB"; onChange receives normalised "#RRGGBB" only. The field keeps the text
//      as typed: "#123" already sets #112233 but reads "#123" until the field is left, so typing on
//      to "#123456" works; six digits are written out at once in the normal form.
import { useEffect, useState } from "react";
import { Input } from "@/components/inspector-controls";
import { normalizeHexColor } from "@/lib/format";
import { cn } from "@/lib/cn";

/** Six hex digits: nothing more can be typed into the colour, so its normal form may be shown. */
const isCompleteHex = (text: string) => /^#?[0-9a-f]{6}$/i.test(text.trim());

export function ColorField({
  value,
  onChange,
  swatches,
  disabled,
  texts,
}: {
  value: string;
  onChange: (color: string) => void;
  swatches: readonly string[];
  disabled?: boolean;
  texts: { picker: string; swatch: (color: string) => string; field: string };
}) {
  const [draft, setDraft] = useState(value);
  // A colour set from outside (swatch, picker, reset) replaces the text, unless the text already
  // names it: then it is the user's own shorthand, still being typed.
  useEffect(() => setDraft((text) => (normalizeHexColor(text) === value ? text : value)), [value]);

  const take = (text: string) => {
    const color = normalizeHexColor(text);
    setDraft(color && isCompleteHex(text) ? color : text);
    if (color && color !== value) onChange(color);
  };

  return (
    // With many swatches the hex field goes to a line of its own rather than cutting its digits.
    <div data-slot="color-field" className="flex flex-wrap items-center gap-1.5">
      {swatches.map((swatch) => (
        <button
          key={swatch}
          type="button"
          aria-label={texts.swatch(swatch)}
          aria-pressed={swatch === value}
          disabled={disabled}
          onClick={() => take(swatch)}
          style={{ backgroundColor: swatch }}
          className={cn(
            "size-6 shrink-0 rounded-md border border-border shadow-xs transition-shadow disabled:opacity-50",
            swatch === value && "ring-2 ring-ring ring-offset-1 ring-offset-background",
          )}
        />
      ))}
      <label
        className="relative size-6 shrink-0 overflow-hidden rounded-md border border-border shadow-xs"
        style={{ backgroundColor: value }}
        title={texts.picker}
      >
        <input
          type="color"
          aria-label={texts.picker}
          value={value.toLowerCase()}
          disabled={disabled}
          onChange={(event) => take(event.target.value)}
          className="absolute inset-0 size-full cursor-pointer opacity-0"
        />
      </label>
      <Input
        aria-label={texts.field}
        value={draft}
        maxLength={7}
        spellCheck={false}
        disabled={disabled}
        onChange={(event) => take(event.target.value)}
        onBlur={() => setDraft(value)}
        className="h-6 min-w-[4.75rem] flex-1 px-2 font-mono uppercase"
      />
    </div>
  );
}
