// The warnings of a batch item's result as the screens show them: the marks two items of one batch
// that wrote the same file leave on both records, and the warning line of a card and warning icon
// of a table row that carry the texts (the full text always in the tooltip).
//
// API:
//   replacementWarningMessages(warnings)  texts of "outputReplaced" / "replacedEarlierOutput", in
//                                         order; takes coded records or bare codes, skips the rest
//   warningText(messages, t)              the texts joined by WARNING_SEPARATOR, or null for none
//   <WarningLine text />                  a card's warning line (nothing for null)
//   <WarningMark text />                  a row's warning icon (nothing for null)
//   withWarningMark(column, textOf)       a table column whose cell is followed by the item's icon
import { TriangleAlert } from "lucide-react";
import type { MessageKey } from "@/i18n/dictionaries/en";
import type { Translate } from "@/i18n/translate";
import type { BatchColumn } from "./list-views";
import type { ResultWarning } from "./list-items";

export interface WarningMessage {
  key: MessageKey;
  values?: Record<string, string | number>;
}

export const WARNING_SEPARATOR = " · ";

// The detail names the other item by number and path; the item's own row already says which file,
// so the text stays short and the same in every language.
const REPLACEMENT_KEYS: Readonly<Record<string, MessageKey>> = {
  outputReplaced: "batch.warning.outputReplaced",
  replacedEarlierOutput: "batch.warning.replacedEarlierOutput",
};

export function replacementWarningMessages(warnings: readonly (ResultWarning | string)[] | null | undefined): WarningMessage[] {
  const out: WarningMessage[] = [];
  for (const warning of warnings ?? []) {
    const code = typeof warning === "string" ? warning : warning?.code;
    const key = typeof code === "string" ? REPLACEMENT_KEYS[code] : undefined;
    if (key) out.push({ key });
  }
  return out;
}

export function warningText(messages: readonly WarningMessage[], t: Translate): string | null {
  return messages.map((m) => t(m.key, m.values)).join(WARNING_SEPARATOR) || null;
}

export function WarningLine({ text }: { text: string | null }) {
  return text ? (
    <span data-slot="result-warnings" className="flex min-w-0 items-start gap-1 text-[10px] leading-snug text-warning" title={text}>
      <TriangleAlert className="mt-px size-3 shrink-0" aria-hidden="true" />
      <span className="line-clamp-2">{text}</span>
    </span>
  ) : null;
}

export function WarningMark({ text }: { text: string | null }) {
  return text ? (
    <span data-slot="result-warnings" title={text} aria-label={text} className="inline-flex shrink-0 text-warning">
      <TriangleAlert className="size-3.5" aria-hidden="true" />
    </span>
  ) : null;
}

/** The icon's room is added to the column, so the value beside it keeps the width it was given. */
export function withWarningMark<T>(column: BatchColumn<T>, textOf: (item: T) => string | null): BatchColumn<T> {
  return {
    ...column,
    width: column.width === undefined ? undefined : column.width + 20,
    cell: (item) => {
      const text = textOf(item);
      return text ? (
        <span className={column.align === "right" ? "inline-flex items-center justify-end gap-1.5" : "inline-flex items-center gap-1.5"}>
          {column.cell(item)}
          <WarningMark text={text} />
        </span>
      ) : (
        column.cell(item)
      );
    },
  };
}
