// The Crop & Resize tool: three modes switched in the header and remembered across sessions.
// Batch and Auto are list screens on the shared batch frame; Manual frames one image by hand.
// Each mode keeps its own list and settings while another is shown.
import { useState } from "react";
import type { WorkspaceProps } from "@/app/workspaces";
import { SegmentedControl } from "@/components/segmented-control";
import { useI18n } from "@/i18n/i18n-provider";
import { CropBatchWorkspace } from "./crop-batch-workspace";
import { CropManualWorkspace } from "./crop-manual-workspace";
import { readCropMode, writeCropMode, type CropMode } from "./crop-resize-logic";

export function CropResizeWorkspace({ active, onRequestModels }: WorkspaceProps) {
  const { t } = useI18n();
  const [mode, setMode] = useState<CropMode>(() => readCropMode());
  const choose = (next: CropMode) => {
    setMode(next);
    writeCropMode(next);
  };
  const modeSwitch = (
    <div data-slot="crop-mode" className="w-[220px]">
      <SegmentedControl<CropMode>
        options={[
          { value: "batch", label: t("crop.mode.batch") },
          { value: "auto", label: t("crop.mode.auto") },
          { value: "manual", label: t("crop.mode.manual") },
        ]}
        value={mode}
        onChange={choose}
      />
    </div>
  );
  return (
    <>
      <CropBatchWorkspace mode="batch" active={active && mode === "batch"} modeSwitch={modeSwitch} />
      <CropBatchWorkspace mode="auto" active={active && mode === "auto"} modeSwitch={modeSwitch} onRequestModels={onRequestModels} />
      <CropManualWorkspace active={active && mode === "manual"} modeSwitch={modeSwitch} />
    </>
  );
}
