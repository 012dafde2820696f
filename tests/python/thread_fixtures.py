"""What the thread tests share: running one piece of work on several
threads released together, so that their calls overlap."""
import threading


def run_together(work, threads=8):
    """Calls `work()` on `threads` threads that start it at one moment and
    returns what each call returned, in thread order (None where it raised)."""
    results = [None] * threads
    barrier = threading.Barrier(threads)

    def worker(slot):
        barrier.wait()
        results[slot] = work()

    started = [threading.Thread(target=worker, args=(n,)) for n in range(threads)]
    for t in started:
        t.start()
    for t in started:
        t.join()
    return results
