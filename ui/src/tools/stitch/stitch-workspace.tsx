// The stitch tool's workspace; a placeholder until the tool itself lands.
import type { WorkspaceProps } from "@/app/workspaces";
import { WorkspacePlaceholder } from "../workspace-placeholder";

export function StitchWorkspace(props: WorkspaceProps) {
  return <WorkspacePlaceholder toolId="stitch" {...props} />;
}
