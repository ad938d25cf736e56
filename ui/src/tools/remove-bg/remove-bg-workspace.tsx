// The remove-bg tool's workspace; a placeholder until the tool itself lands.
import type { WorkspaceProps } from "@/app/workspaces";
import { WorkspacePlaceholder } from "../workspace-placeholder";

export function RemoveBgWorkspace(props: WorkspaceProps) {
  return <WorkspacePlaceholder toolId="remove-bg" {...props} />;
}
