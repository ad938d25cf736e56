// The one toast function every part of the interface raises notices with: toast() is neutral,
// toast.success / info / warning / error colour it, each with an optional description and duration.
export { toast } from "sonner";
