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
});

