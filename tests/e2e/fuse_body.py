"""A body file that fails while it is read, served by a FUSE file system
(Debian's python3-fusepy) in a process of its own.

The file system holds one file, body.txt, of a stated size, whose bytes are
text lines. From a given offset on a read fails: with an I/O error ("error"),
or with the end of the file ("short": the file ends before the size it
states, as one cut short by another program while it is read). The reader
sees a disk file like any other.

Run as a script: fuse_body.py MOUNTPOINT SIZE FAIL_AT error|short
"""

import errno
import os
import stat
import subprocess
import sys
import time
from pathlib import Path

LINE = b"a line of a body served by FUSE, sixty-four bytes long......\r\n"


def body_bytes(offset, size):
    """The file's bytes [offset, offset + size): LINE over and over."""
    start = offset % len(LINE)
    count = (start + size) // len(LINE) + 1
    return (LINE * count)[start:start + size]


class FailingBody:
    """Mounts the file system at `mountpoint` for the life of the object."""

    def __init__(self, mountpoint, size, fail_at, mode):
        self.mountpoint = Path(mountpoint)
        self.mountpoint.mkdir(parents=True, exist_ok=True)
        self.path = self.mountpoint / "body.txt"
        self.process = subprocess.Popen(
            [sys.executable, __file__, str(self.mountpoint), str(size),
             str(fail_at), mode],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not self.path.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                error = self.process.stderr.read().decode(errors="replace")
                self.stop()
                raise OSError("cannot mount the FUSE body: " + error)
            time.sleep(0.05)

    def stop(self):
        subprocess.run(["umount", str(self.mountpoint)], capture_output=True)
        if self.process.poll() is None:
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def fuse_available():
    """Why a FUSE file system cannot be mounted here, or None."""
    if os.geteuid() != 0:
        return "mounting needs root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    try:
        import fusepy  # noqa: F401
    except ImportError:
        return "python3-fusepy is not installed"
    return None


def serve(mountpoint, size, fail_at, mode):
    from fusepy import FUSE, FuseOSError, Operations

    class Body(Operations):
        def getattr(self, path, fh=None):
            if path == "/":
                return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
            if path == "/body.txt":
                return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1,
                        "st_size": size}
            raise FuseOSError(errno.ENOENT)

        def readdir(self, path, fh):
            return [".", "..", "body.txt"]

        def read(self, path, length, offset, fh):
            end = min(offset + length, size)
            if end > fail_at:
                if mode == "error":
                    raise FuseOSError(errno.EIO)
                end = max(offset, fail_at)
            return body_bytes(offset, max(end - offset, 0))

    # direct_io: every read reaches this process, none is served from the
    # page cache.
    FUSE(Body(), mountpoint, foreground=True, nothreads=True, direct_io=True)


if __name__ == "__main__":
    serve(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
