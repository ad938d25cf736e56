// The rename tool's workspace; a placeholder until the tool itself lands.
import type { WorkspaceProps } from "@/app/workspaces";
import { WorkspacePlaceholder } from "../workspace-placeholder";

export function RenameWorkspace(props: WorkspaceProps) {
  return <WorkspacePlaceholder toolId="rename" {...props} />;
}
