"""What the thread tests share: running one piece of work on several
threads released together, so that their calls overlap, and a preloadable
library that counts the threads a process creates."""
import pathlib
import shutil
import subprocess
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


# Counts every pthread_create of the process it is preloaded into (std::thread
# and Python threads go through it); threads_created() gives the count.
COUNTER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>

static atomic_long created;
typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static create_fn real;
  if (real == NULL) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  atomic_fetch_add(&created, 1);
  return real(t, attr, start, arg);
}

long threads_created(void) { return atomic_load(&created); }
"""


def build_thread_counter(folder):
    """Compiles the counter into `folder` and gives the path of the library,
    for LD_PRELOAD."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    assert compiler, "a C compiler is needed to build the thread counter"
    folder = pathlib.Path(folder)
    (folder / "count.c").write_text(COUNTER)
    library = folder / "libcount.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(library), str(folder / "count.c"), "-ldl"],
                   check=True)
    return library
