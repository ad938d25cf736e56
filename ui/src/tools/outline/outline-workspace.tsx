// The outline tool's workspace; a placeholder until the tool itself lands.
import type { WorkspaceProps } from "@/app/workspaces";
import { WorkspacePlaceholder } from "../workspace-placeholder";

export function OutlineWorkspace(props: WorkspaceProps) {
  return <WorkspacePlaceholder toolId="outline" {...props} />;
}
