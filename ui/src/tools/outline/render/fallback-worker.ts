// A worker of the fallback renderer (see fallback-workers.ts), drawing the bands it is sent.
import { createBandDrawer, type WorkerReply, type WorkerRequest } from "./fallback-bands";

const scope = self as unknown as { onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null; postMessage: (message: WorkerReply, transfer?: Transferable[]) => void };
const draw = createBandDrawer((reply, transfer) => scope.postMessage(reply, transfer));
scope.onmessage = (event) => draw(event.data);
