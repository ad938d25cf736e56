// Pages of the product web site that the interface links to. The site's address is a setting.
import { toast } from "@/components/toast";
import { errorText } from "@/ipc/bridge";
import { openExternalUrl } from "@/ipc/commands/files";
import type { Locale } from "@/i18n/locales";

export const SITE_BASE_URL = "https://morvane.app";

export const siteHost = (): string => new URL(SITE_BASE_URL).host;

export const docsUrl = (locale: Locale): string => `${SITE_BASE_URL}${locale === "zh" ? "/zh/docs" : "/docs"}`;
export const contactUrl = (locale: Locale): string => `${SITE_BASE_URL}${locale === "zh" ? "/zh/contact" : "/contact"}`;

/** Opens a page in the system's browser; when the host cannot hand it over, `failureText` says so. */
export function openPage(url: string, failureText: string): void {
  openExternalUrl(url).catch((error: unknown) => {
    toast.error(failureText, { description: errorText(error) });
  });
}
