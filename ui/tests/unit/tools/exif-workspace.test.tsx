// The EXIF screen against a fake host: dropped photos are inspected once each, rows show their
// status, the selected report lists its groups, and the filters narrow the list.
import { fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../support/fake-host";
import { dropFiles, renderWorkspace } from "../support/render-workspace";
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

