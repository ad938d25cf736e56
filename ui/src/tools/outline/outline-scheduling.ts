// When the outline screen talks to the back end while the user tunes: preparing the active image
// for its mask settings, and fetching the dashed style's contours. Both are plain classes over
// timers so that the rules (delays, no duplicate calls, no retry of a failed key, late replies
// dropped) can be tested without a screen.

/** Preparation of one image for one prepared key. */
export interface PrepareCallbacks<Request, Result> {
  call: (request: Request) => Promise<Result>;
  onStart: (id: string, key: string) => void;
  /** The reply for the key the image wants now. */
  onReady: (id: string, key: string, result: Result) => void;
  /** A failure for the key the image wants now; also told again when that key is wanted later. */
  onError: (id: string, key: string, message: string) => void;
  /** The image has no call running any more, and its last reply was for a key no longer wanted. */
  onIdle: (id: string) => void;
  errorText: (error: unknown) => string;
}

export interface PrepareTarget {
  id: string;
  /** The key of the geometry the image holds, if any. */
  preparedKey: string | null | undefined;
}

export class PrepareScheduler<Request, Result> {
  private readonly running = new Set<string>();
  private readonly failed = new Map<string, string>();
  private readonly wanted = new Map<string, string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(
    private readonly callbacks: PrepareCallbacks<Request, Result>,
    private readonly delayMs: number,
  ) {}

  /**
   * The active image should hold `key`. An image prepared before waits for the delay (a later
   * change restarts it), an unprepared one is prepared at once; nothing is sent for a key the
   * image holds, one already being prepared, or one that failed (Retry sends it again).
   */
  want(target: PrepareTarget, key: string, request: Request): void {
    this.clearTimer();
    this.wanted.set(target.id, key);
    if (target.preparedKey === key) return;
    const slot = slotOf(target.id, key);
    if (this.running.has(slot)) return;
    const failure = this.failed.get(slot);
    if (failure !== undefined) {
      this.callbacks.onError(target.id, key, failure);
      return;
    }
    if (target.preparedKey) this.timer = setTimeout(() => this.start(target.id, key, request), this.delayMs);
    else this.start(target.id, key, request);
  }

  /** Prepares again now, also a key that failed. */
  retry(id: string, key: string, request: Request): void {
    this.clearTimer();
    this.wanted.set(id, key);
    const slot = slotOf(id, key);
    this.failed.delete(slot);
    if (!this.running.has(slot)) this.start(id, key, request);
  }

  /** Forgets an image (removed from the list): its replies are dropped. */
  forget(id: string): void {
    this.wanted.delete(id);
    for (const slot of [...this.failed.keys()]) if (slot.startsWith(id + "\n")) this.failed.delete(slot);
  }

  /** Stops waiting; a call already sent still ends but changes nothing. */
  dispose(): void {
    this.disposed = true;
    this.clearTimer();
  }

  isRunning(id: string): boolean {
    for (const slot of this.running) if (slot.startsWith(id + "\n")) return true;
    return false;
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private start(id: string, key: string, request: Request): void {
    this.timer = null;
    if (this.disposed) return;
    const slot = slotOf(id, key);
    this.running.add(slot);
    this.callbacks.onStart(id, key);
    void this.callbacks.call(request).then(
      (result) => this.settle(id, key, slot, () => this.callbacks.onReady(id, key, result)),
      (error: unknown) => {
        const message = this.callbacks.errorText(error);
        this.failed.set(slot, message);
        this.settle(id, key, slot, () => this.callbacks.onError(id, key, message));
      },
    );
  }

  private settle(id: string, key: string, slot: string, tell: () => void): void {
    this.running.delete(slot);
    if (this.disposed || !this.wanted.has(id)) return;
    if (this.wanted.get(id) === key) tell();
    else if (!this.isRunning(id)) this.callbacks.onIdle(id);
  }
}

const slotOf = (id: string, key: string) => `${id}\n${key}`;

/** The dashed style's contours of one image, fetched a short pause after the last change. */
export interface ContourCallbacks<Request, Loops> {
  call: (request: Request) => Promise<Loops>;
  /** The loops of `key` (an empty list when the call failed). */
  onLoops: (id: string, key: string, loops: Loops) => void;
  empty: Loops;
}

export class ContourScheduler<Request, Loops> {
  private readonly running = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(
    private readonly callbacks: ContourCallbacks<Request, Loops>,
    private readonly delayMs: number,
  ) {}

  /** The loops for `key` are wanted (the caller asks only for loops it does not hold); the call
   * goes out after the delay unless another change comes, and never twice at once. */
  want(id: string, key: string, request: Request): void {
    this.cancel();
    const slot = slotOf(id, key);
    if (this.running.has(slot)) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.disposed) return;
      this.running.add(slot);
      const done = (loops: Loops) => {
        this.running.delete(slot);
        if (this.disposed) return;
        this.callbacks.onLoops(id, key, loops);
      };
      void this.callbacks.call(request).then(done, () => done(this.callbacks.empty));
    }, this.delayMs);
  }

  /** Nothing wanted any more (another style, no prepared image). */
  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  dispose(): void {
    this.disposed = true;
    this.cancel();
  }
}
