// Pages of the product web site that the interface links to. The site's address is a setting.
import { openExternalUrl } from "@/ipc/commands/files";
import type { Locale } from "@/i18n/locales";

export const SITE_BASE_URL = "https://morvane.app";

export const siteHost = (): string => new URL(SITE_BASE_URL).host;

export const docsUrl = (locale: Locale): string => `${SITE_BASE_URL}${locale === "zh" ? "/zh/docs" : "/docs"}`;
export const contactUrl = (locale: Locale): string => `${SITE_BASE_URL}${locale === "zh" ? "/zh/contact" : "/contact"}`;

/** Opens a page in the system's browser; a failure to hand it over is only logged. */
export function openPage(url: string): void {
  openExternalUrl(url).catch((error: unknown) => console.warn("open_external_url failed", error));
}
