// The EXIF screen against a fake host: dropped photos are inspected once each, rows show their
// status, the selected report lists its groups, and the filters narrow the list; a clean run sends
// one request per cleanable image, follows its events, and shows the cleaned file's own report.
import { act, fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeHost, type CommandHandler } from "../support/fake-host";
import { clickAndSettle, dropFiles, renderWorkspace } from "../support/render-workspace";
import { report } from "./exif-fixtures";

const toasts = vi.hoisted(() => ({ success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock("@/components/toast", () => ({ toast: toasts }));

beforeEach(() => {
  for (const fn of Object.values(toasts)) fn.mockClear();
});

describe("ExifWorkspace", () => {
  it("inspects dropped photos and shows the selected report", async () => {
    const host = installFakeHost({
      exif_inspect_images: (args) =>
        (args.paths as string[]).map((path, index, all) =>
          path.endsWith("gone.jpg")
            ? { index, total: all.length, path, error: `cannot read ${path}: No such file or directory`, cancelled: false }
            : { index, total: all.length, path, report: report({ path }), cancelled: false },
        ),
    });
    await renderWorkspace(async () => (await import("@/tools/exif/exif-workspace")).ExifWorkspace);
    await dropFiles(host, ["/p/a.jpg", "/p/gone.jpg", "/p/a.jpg"]);
    expect(toasts.success).toHaveBeenCalledWith("Added 2 images", expect.anything());
    expect(host.callsOf("exif_inspect_images")[0]).toEqual({ paths: ["/p/a.jpg", "/p/gone.jpg"] });
    expect(screen.getByText("2 images · 1 with metadata · 1 with GPS")).toBeTruthy();
    expect(screen.getByText("Location (GPS)")).toBeTruthy();
    expect(screen.getByText("48.85837° N, 2.29448° E")).toBeTruthy();
    expect(screen.getByText("Failed")).toBeTruthy();

    fireEvent.click(screen.getByRole("tab", { name: /GPS/ }));
    expect(screen.queryByText("gone.jpg")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: /Clean/ }));
    expect(screen.getByText("No images match this filter")).toBeTruthy();
  });

  it("in a plain browser, lists picked files as ready without a report and tells cleaning is desktop-only", async () => {
    const created: string[] = [];
    URL.createObjectURL = vi.fn(() => {
      created.push(`blob:picked-${created.length}`);
      return created[created.length - 1]!;
    });
    URL.revokeObjectURL = vi.fn();
    await renderWorkspace(async () => (await import("@/tools/exif/exif-workspace")).ExifWorkspace);
    expect(screen.getByText("EXIF cleaning runs in the desktop app only")).toBeTruthy();
    const input = screen.getByTestId("exif-file-input") as HTMLInputElement;
    const click = vi.spyOn(input, "click");
    fireEvent.click(screen.getByRole("button", { name: "Pick images" }));
    expect(click).toHaveBeenCalled();
    const files = [new File([new Uint8Array(10)], "a.jpg", { type: "image/jpeg" }), new File([new Uint8Array(3)], "b.png", { type: "image/png" })];
    fireEvent.change(input, { target: { files } });
    expect(toasts.success).toHaveBeenCalledWith("Added 2 images", expect.anything());
    expect(screen.getAllByText("a.jpg").length).toBeGreaterThan(0);
    expect(screen.getAllByText("b.png").length).toBeGreaterThan(0);
    expect(screen.queryByText("Location (GPS)")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Clear list" }));
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(2);
  });
});


describe("ExifWorkspace cleaning", () => {
  const gps = report({ path: "/p/gps.jpg" });
  const camera = report({ path: "/p/cam.jpg", hasGps: false, riskFlags: ["device"], groups: { ...gps.groups, gps: [] } });
  const clean = report({ path: "/p/clean.png", format: "png", hasGps: false, hasRemovableAll: false, riskFlags: [], metadataBytes: 0 });
  const reports: Record<string, ReturnType<typeof report>> = { "/p/gps.jpg": gps, "/p/cam.jpg": camera, "/p/clean.png": clean };
  const inspect: CommandHandler = (args) =>
    (args.paths as string[]).map((path, index, all) => ({ index, total: all.length, path, report: reports[path], cancelled: false }));
  const written = (input: string, output: string, removed = 900) => ({
    input, output, overwritten: false, skipped: false, sourceFormat: "jpeg", outputFormat: "jpeg", bytesIn: 2048, bytesOut: 2048 - removed,
    metadataRemovedBytes: removed, lossless: true, iccPreserved: true, orientationPreserved: true, elapsedMs: 3, warnings: [],
  });
  const runButton = () => screen.getByRole("button", { name: /^Remove EXIF/ });

  it("cleans the GPS photo only, follows its event and shows the cleaned report", async () => {
    const host = installFakeHost({
      exif_inspect_images: inspect,
      exif_clean_images: (args) => {
        const requests = args.requests as { input: string; output: string }[];
        const items = requests.map((r, index) => ({ index, total: requests.length, input: r.input, outcome: written(r.input, r.output), cancelled: false }));
        host.emit("morvane://exif-clean-progress", items[0]);
        return items;
      },
      exif_inspect_image: (args) => report({ path: args.path as string, hasGps: false, riskFlags: [], hasRemovableAll: false, groups: { ...gps.groups, gps: [] } }),
    });
    await renderWorkspace(async () => (await import("@/tools/exif/exif-workspace")).ExifWorkspace);
    await dropFiles(host, ["/p/gps.jpg", "/p/cam.jpg", "/p/clean.png"]);
    expect(runButton().textContent).toContain("Remove EXIF (2)");
    fireEvent.click(screen.getByRole("radio", { name: /^Bake into pixels \(0-byte EXIF\)/ }));
    fireEvent.click(screen.getByRole("button", { name: "GPS only" }));
    expect(runButton().textContent).toContain("Remove EXIF (1)");
    expect(screen.queryByText("Keep image orientation")).toBeNull();

    await clickAndSettle(runButton());
    await act(flush);
    expect(host.callsOf("exif_clean_images")).toEqual([
      { requests: [{ input: "/p/gps.jpg", output: "/p/gps-clean.jpg", mode: "gpsOnly", keepIcc: true, orientationPolicy: "bakePixels", overwrite: false, heicWindowsPolicy: "convertToJpeg" }] },
    ]);
    expect(toasts.success).toHaveBeenCalledWith("Cleaned 1 images (900 B metadata removed)");
    expect(screen.getByText("Cleaned 1/3 · Skipped 0")).toBeTruthy();
    expect(screen.getByText("Removed 900 B metadata")).toBeTruthy();
    expect(screen.getByText("-900 B")).toBeTruthy();
    // The cleaned view opens for the selected item and inspects the written file once.
    expect(host.callsOf("exif_inspect_image")).toEqual([{ path: "/p/gps-clean.jpg" }]);
    expect(screen.getByText("Losslessly cleaned — pixel stream preserved untouched")).toBeTruthy();
    expect(screen.getByText("No sensitive metadata found")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Original" }));
    fireEvent.click(screen.getByRole("button", { name: "Cleaned" }));
    await act(flush);
    expect(host.callsOf("exif_inspect_image")).toHaveLength(1);

    // Any option change forgets the run.
    fireEvent.click(screen.getByRole("button", { name: "Remove all" }));
    expect(screen.queryByText("Cleaned 1/3 · Skipped 0")).toBeNull();
    expect(runButton().textContent).toContain("Remove EXIF (2)");
  });

  it("shows a cleaned row's flags from its written file, without opening its cleaned view", async () => {
    const host = installFakeHost({
      exif_inspect_images: inspect,
      exif_clean_images: (args) =>
        (args.requests as { input: string; output: string }[]).map((r, index, all) => ({ index, total: all.length, input: r.input, outcome: written(r.input, r.output), cancelled: false })),
      exif_inspect_image: (args) => report({ path: args.path as string, hasGps: false, riskFlags: [], hasRemovableAll: false, metadataBytes: 0, groups: { ...gps.groups, gps: [] } }),
    });
    await renderWorkspace(async () => (await import("@/tools/exif/exif-workspace")).ExifWorkspace);
    await dropFiles(host, ["/p/gps.jpg", "/p/cam.jpg"]);
    const row = (name: string) => screen.getAllByRole("button").find((b) => b.dataset.slot === "exif-item" && b.textContent?.includes(name))!;
    expect(row("cam.jpg").textContent).toContain("Device");
    await clickAndSettle(runButton());
    await act(flush);
    // Both written files are inspected once; the list no longer claims the camera data is there.
    expect(host.callsOf("exif_inspect_image").map((c) => c.path).sort()).toEqual(["/p/cam-clean.jpg", "/p/gps-clean.jpg"]);
    expect(row("cam.jpg").textContent).not.toContain("Device");
    expect(row("gps.jpg").textContent).not.toContain("GPS");
  });

  it("cancels a running batch and tells how many were cleaned and skipped", async () => {
    let finish: (value: unknown) => void = () => undefined;
    const host = installFakeHost({
      exif_inspect_images: inspect,
      exif_clean_images: (args) =>
        new Promise((resolve) => {
          const requests = args.requests as { input: string; output: string }[];
          finish = () =>
            resolve([
              { index: 0, total: 2, input: requests[0]!.input, outcome: written(requests[0]!.input, requests[0]!.output), cancelled: false },
              { index: 1, total: 2, input: requests[1]!.input, cancelled: true },
            ]);
        }),
      cancel_exif_clean: () => true,
    });
    await renderWorkspace(async () => (await import("@/tools/exif/exif-workspace")).ExifWorkspace);
    await dropFiles(host, ["/p/gps.jpg", "/p/cam.jpg"]);
    await clickAndSettle(runButton());
    expect(screen.getAllByText("Cleaning…").length).toBeGreaterThan(0);
    expect(screen.getByRole("button", { name: "Clear list" })).toHaveProperty("disabled", true);
    await clickAndSettle(screen.getByRole("button", { name: "Cancel" }));
    expect(host.callsOf("cancel_exif_clean")).toHaveLength(1);
    expect(screen.getByText("Cancelling…")).toBeTruthy();
    await act(async () => {
      finish(null);
      await flush();
    });
    expect(toasts.info).toHaveBeenCalledWith("Cancelled (1 cleaned, 1 skipped)");
    expect(runButton().textContent).toContain("Remove EXIF (2)");
  });

  it("puts items back when the command fails, and offers the HEIC choice without naming Windows", async () => {
    const heic = report({ path: "/p/IMG.heic", format: "heic" });
    const host = installFakeHost({
      exif_inspect_images: (args) => (args.paths as string[]).map((path, index) => ({ index, total: 1, path, report: heic, cancelled: false })),
      exif_clean_images: () => {
        throw "cannot start the batch";
      },
    });
    await renderWorkspace(async () => (await import("@/tools/exif/exif-workspace")).ExifWorkspace);
    await dropFiles(host, ["/p/IMG.heic"]);
    expect(screen.getByText("HEIC files")).toBeTruthy();
    expect(screen.getByText(/^HEIC files cannot be written here\./)).toBeTruthy();
    expect(document.body.textContent).not.toContain("Windows");
    fireEvent.click(screen.getByRole("button", { name: "Overwrite" }));
    expect(screen.getByText("Overwriting replaces original files on disk and cannot be undone.")).toBeTruthy();
    await clickAndSettle(runButton());
    expect(host.callsOf("exif_clean_images")[0]).toMatchObject({ requests: [{ output: "/p/IMG-clean.jpg", overwrite: true }] });
    expect(toasts.error).toHaveBeenCalledWith("Failed to remove EXIF metadata", { description: "cannot start the batch" });
    expect(screen.queryByText("Cleaning…")).toBeNull();
    expect(runButton()).toHaveProperty("disabled", false);
  });
});
