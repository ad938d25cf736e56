// The face-mosaic tool's workspace; a placeholder until the tool itself lands.
import type { WorkspaceProps } from "@/app/workspaces";
import { WorkspacePlaceholder } from "../workspace-placeholder";

export function FaceMosaicWorkspace(props: WorkspaceProps) {
  return <WorkspacePlaceholder toolId="face-mosaic" {...props} />;
}
