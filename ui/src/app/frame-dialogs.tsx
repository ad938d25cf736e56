// The frame's dialogs (Settings, About, the update dialog and the model prompt): none is open on the
// first screen, so they form a chunk of their own that the frame mounts once that screen has painted.
import type { AppInfo } from "@/ipc/commands/files";
import type { ToolId } from "./tool-catalog";
import { ModelDownloadPrompt } from "@/models/model-download-prompt";
import { AboutDialog } from "@/settings/about-dialog";
import { SettingsDialog, type SettingsSection } from "@/settings/settings-dialog";
import { UpdateDialog } from "@/update/update-dialog";

export interface FrameDialogsProps {
  appInfo: AppInfo | null;
  settingsOpen: boolean;
  onSettingsOpenChange: (open: boolean) => void;
  settingsSection: SettingsSection;
  aboutOpen: boolean;
  onAboutOpenChange: (open: boolean) => void;
  prompt: { toolId: ToolId | null; modelIds: string[] | null } | null;
  onPromptOpenChange: (open: boolean) => void;
}

export function FrameDialogs(props: FrameDialogsProps) {
  const { appInfo, prompt } = props;
  return (
    <>
      <SettingsDialog open={props.settingsOpen} onOpenChange={props.onSettingsOpenChange} initialSection={props.settingsSection} appInfo={appInfo} />
      <AboutDialog open={props.aboutOpen} onOpenChange={props.onAboutOpenChange} appInfo={appInfo} />
      <UpdateDialog appInfo={appInfo} />
      <ModelDownloadPrompt open={prompt !== null} toolId={prompt?.toolId ?? null} modelIds={prompt?.modelIds ?? null} onOpenChange={props.onPromptOpenChange} />
    </>
  );
}
