// A phone photo's inspection report, as the back end writes it, for the EXIF screen tests.
import type { ExifInspectReport } from "@/tools/exif/exif-logic";

export function report(over: Partial<ExifInspectReport> = {}): ExifInspectReport {
  return {
    path: "/p/a.jpg", format: "jpeg", width: 640, height: 427, orientation: 1, sizeBytes: 2048, metadataBytes: 900,
    hasIccProfile: false, iccBytes: 0, hasEmbeddedThumbnail: false, embeddedThumbnailBytes: 0, isAnimated: false,
    riskFlags: ["gps", "device"], hasRemovableAll: true, hasGps: true,
    groups: {
      gps: [{ key: "gps.coordinates", rawName: "GPSCoordinates", value: "48.85837° N, 2.29448° E", sensitive: true }],
      camera: [{ key: "camera.iso", rawName: "PhotographicSensitivity", value: "100" }, { key: "camera.make", rawName: "Make", value: "Acme" }],
      datetimeSoftware: [], fileColor: [{ key: "file.format", rawName: "Format", value: "JPEG" }], xmpIptc: [], aiParams: [],
    },
    rawTags: [
      { ifd: "Exif", tagId: "0x8827", name: "PhotographicSensitivity", value: "100" },
      { ifd: "IFD0", tagId: "0x010F", name: "Make", value: "Acme" },
      { ifd: "Exif", tagId: "0x8833", name: "ISOSpeed", value: "100" },
    ],
    ...over,
  };
}

