// The report view: the search over groups and raw tags, the coordinates copy and the banner of
// each kind of cleaning outcome.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "@/i18n/i18n-provider";
import { ExifReportView } from "@/tools/exif/exif-report-view";
import { newExifItem, type ExifItem } from "@/tools/exif/exif-logic";
import { report } from "./exif-fixtures";

function renderView(item: ExifItem, mode: "original" | "cleaned" = "original") {
  const onCopyText = vi.fn();
  render(
    <I18nProvider initialLocale="en">
      <ExifReportView item={item} viewMode={mode} onViewMode={() => undefined} searchRef={{ current: null }} onCopyText={onCopyText} onCopyJson={() => undefined} />
    </I18nProvider>,
  );
  return { onCopyText };
}

describe("ExifReportView", () => {
  const ready: ExifItem = { ...newExifItem("/p/a.jpg", "", "a"), status: "ready", report: report() };

  it("searches every group and the raw tags", () => {
    renderView(ready);
    const search = screen.getByPlaceholderText("Search tags or values…");
    fireEvent.change(search, { target: { value: "iso" } });
    expect(screen.getByText("ISO")).toBeTruthy();
    expect(screen.getByText("0x8833")).toBeTruthy();
    expect(screen.queryByText("Acme")).toBeNull();
    fireEvent.change(search, { target: { value: "zebra" } });
    expect(screen.getByText('No fields match "zebra"')).toBeTruthy();
  });

  it("copies coordinates with six decimals", () => {
    const { onCopyText } = renderView({ ...ready, report: report({ gps: { latitude: 48.8583701, longitude: 2.2944813, formatted: "x" } }) });
    fireEvent.click(screen.getByRole("button", { name: /Copy coordinates/ }));
    expect(onCopyText).toHaveBeenCalledWith("48.858370, 2.294481", "Copy coordinates");
  });

  it.each([
    [{ lossless: true }, "Losslessly cleaned — pixel stream preserved untouched"],
    [{ lossless: false, warnings: ["orientationBaked"] }, "Cleaned and orientation baked into pixels"],
    [{ lossless: false, warnings: ["heicConvertedToJpeg"] }, "Cleaned and converted to JPEG"],
    [{ lossless: false }, "Cleaned and re-encoded"],
  ])("shows the banner of the outcome %o", (over, text) => {
    const done: ExifItem = {
      ...ready, status: "done", cleanedReport: report({ riskFlags: [], hasGps: false }),
      outcome: { input: "/p/a.jpg", output: "/p/a-clean.jpg", bytesIn: 2048, bytesOut: 1024, metadataRemovedBytes: 1024, ...over },
    };
    renderView(done, "cleaned");
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText("2.0 KB → 1.0 KB")).toBeTruthy();
    expect(screen.getByText("No sensitive metadata found")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Cleaned" })).toBeTruthy();
  });

  it.each([
    [["rawProfileDropped"], true],
    [["orientationBaked"], false],
    [undefined, false],
  ])("says on the banner when a raw metadata profile was dropped (warnings %o)", (warnings, said) => {
    const done: ExifItem = {
      ...ready, status: "done", cleanedReport: report({ riskFlags: [], hasGps: false }),
      outcome: { input: "/p/a.png", output: "/p/a-clean.png", bytesIn: 2048, bytesOut: 1024, metadataRemovedBytes: 1024, lossless: true, warnings },
    };
    renderView(done, "cleaned");
    expect(screen.getByText("Losslessly cleaned — pixel stream preserved untouched")).toBeTruthy();
    expect(screen.queryByText("A PNG metadata profile couldn't be cleaned losslessly and was removed whole") !== null).toBe(said);
  });
});
