// The upscale tool's workspace; a placeholder until the tool itself lands.
import type { WorkspaceProps } from "@/app/workspaces";
import { WorkspacePlaceholder } from "../workspace-placeholder";

export function UpscaleWorkspace(props: WorkspaceProps) {
  return <WorkspacePlaceholder toolId="upscale" {...props} />;
}
