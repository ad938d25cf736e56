// The font picker of text watermarks: a search field (Enter takes the first match), "System
// default", then the user's own fonts, the common families and every installed family, each shown
// in its own face; a user font is loaded into the page from its file when chosen, so the preview
// uses it.
import { useEffect, useMemo, useState } from "react";
import { Check } from "lucide-react";
import { Input } from "@/components/inspector-controls";
import { toAssetUrl } from "@/ipc/asset-url";
import { listSystemFonts, type FontInfo } from "@/ipc/system-fonts";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { fontStack, loadUserFont } from "@/lib/fonts";
import { firstFontMatch, fontGroups } from "./watermark-logic";

/** The installed fonts, asked of the host once the screen is active (cached for the session). */
export function useSystemFonts(active: boolean): FontInfo[] {
  const [fonts, setFonts] = useState<FontInfo[]>([]);
  useEffect(() => {
    if (!active) return;
    let alive = true;
    void listSystemFonts().then((list) => {
      if (alive) setFonts(list);
    });
    return () => {
      alive = false;
    };
  }, [active]);
  return fonts;
}

/** A chosen font that lives in a user's file is loaded so the preview can draw with it. */
export function loadPreviewFont(fonts: readonly FontInfo[], family: string | null): void {
  const font = family ? fonts.find((f) => f.family === family) : undefined;
  if (font?.previewPath) void loadUserFont(font.family, toAssetUrl(font.previewPath));
}

export function FontPicker({
  fonts,
  value,
  onChange,
  disabled,
}: {
  fonts: readonly FontInfo[];
  value: string | null;
  onChange: (family: string | null) => void;
  disabled: boolean;
}) {
  const { t } = useI18n();
  const [query, setQuery] = useState("");
  const groups = useMemo(() => fontGroups(fonts, query), [fonts, query]);
  const sections: { id: string; title: string; fonts: FontInfo[] }[] = [
    { id: "installed", title: t("watermark.font.installed"), fonts: groups.installed },
    { id: "common", title: t("watermark.font.common"), fonts: groups.common },
    { id: "system", title: t("watermark.font.system"), fonts: groups.system },
  ];
  const option = (key: string, family: string | null, label: string) => {
    const selected = value === family;
    return (
      <button
        key={key}
        type="button"
        role="option"
        aria-selected={selected}
        disabled={disabled}
        onClick={() => onChange(family)}
        className={cn(
          "flex w-full items-center gap-2 rounded-sm px-2 py-1 text-left text-[12px] hover:bg-accent disabled:opacity-50",
          selected && "bg-accent font-medium",
        )}
        style={{ fontFamily: family ? fontStack(family) : undefined }}
      >
        <span className="min-w-0 flex-1 truncate">{label}</span>
        {selected ? <Check className="size-3.5 shrink-0" aria-hidden="true" /> : null}
      </button>
    );
  };
  const empty = sections.every((section) => section.fonts.length === 0);
  return (
    <div data-slot="font-picker" className="flex flex-col gap-1.5">
      <Input
        type="search"
        aria-label={t("watermark.font.search")}
        placeholder={t("watermark.font.search")}
        value={query}
        disabled={disabled}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== "Enter") return;
          event.preventDefault();
          const first = firstFontMatch(fonts, query);
          if (first) onChange(first.family);
        }}
      />
      <div role="listbox" aria-label={t("watermark.panel.font")} className="max-h-48 overflow-y-auto rounded-md border bg-background p-1">
        {query.trim() ? null : option("default", null, t("watermark.font.default"))}
        {sections.map((section) =>
          section.fonts.length === 0 ? null : (
            <div key={section.id} role="group" aria-label={section.title}>
              <div className="px-2 pt-1.5 pb-0.5 text-[10px] font-semibold uppercase tracking-wide text-muted-foreground">{section.title}</div>
              {section.fonts.map((font) => option(`${section.id}:${font.family}`, font.family, font.displayName))}
            </div>
          ),
        )}
        {empty && query.trim() ? <div className="px-2 py-1.5 text-[11px] text-muted-foreground">{t("watermark.font.none")}</div> : null}
      </div>
    </div>
  );
}
