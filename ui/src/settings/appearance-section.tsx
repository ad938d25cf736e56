// Settings, Appearance: the interface language and the colour theme, both applied at once, and
// inside the desktop host the device-frame cache card.
import { Monitor, Moon, Sun } from "lucide-react";
import { SegmentedControl } from "@/components/segmented-control";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/select";
import { useI18n } from "@/i18n/i18n-provider";
import { isSupportedLocale, LOCALE_OPTIONS } from "@/i18n/locales";
import { isDesktop } from "@/ipc/bridge";
import type { ThemeChoice } from "@/ipc/commands/files";
import { DeviceFramesCard, type DeviceFramesCache } from "./device-frames-card";
import { useTheme } from "./theme-provider";
import { SectionHeading, SettingsRow } from "./settings-layout";

export function AppearanceSection({ frames }: { frames: DeviceFramesCache }) {
  const { t, locale, setLocale, preloadLocale } = useI18n();
  const { theme, setTheme } = useTheme();
  return (
    <div className="flex flex-col gap-4">
      <SectionHeading title={t("settings.appearance")} hint={t("settings.appearance.hint")} />
      <div className="flex flex-col rounded-lg border border-border bg-card">
        <SettingsRow label={t("settings.language")} hint={t("settings.language.hint")}>
          <Select
            value={locale}
            onValueChange={(value) => {
              if (isSupportedLocale(value)) setLocale(value);
            }}
          >
            <SelectTrigger size="sm" className="w-[164px]" aria-label={t("settings.language")}>
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {/* The texts of the option under the pointer or the keys start loading before it is chosen. */}
              {LOCALE_OPTIONS.map((option) => (
                <SelectItem
                  key={option.value}
                  value={option.value}
                  lang={option.htmlLang}
                  onPointerEnter={() => preloadLocale(option.value)}
                  onFocus={() => preloadLocale(option.value)}
                >
                  {option.label}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </SettingsRow>
        <SettingsRow label={t("settings.theme")} hint={t("settings.theme.hint")}>
          <SegmentedControl<ThemeChoice>
            className="w-[120px]"
            size="sm"
            iconSize={13}
            tooltips
            value={theme}
            onChange={setTheme}
            options={[
              { value: "system", label: "", ariaLabel: t("settings.theme.system"), icon: Monitor },
              { value: "dark", label: "", ariaLabel: t("settings.theme.dark"), icon: Moon },
              { value: "light", label: "", ariaLabel: t("settings.theme.light"), icon: Sun },
            ]}
          />
        </SettingsRow>
      </div>
      {isDesktop() ? <DeviceFramesCard cache={frames} /> : null}
    </div>
  );
}
