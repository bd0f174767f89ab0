#!/usr/bin/env python3
"""Runs a command under an Xvfb of its own, and ends the server after it.

usage: xvfb_session.py [server arguments...] -- command [arguments...]

The server picks its display number itself (-displayfd): it takes the first
number whose sockets it can all create and writes it to us once it accepts
connections.  xvfb-run -a instead guesses a number from the lock files in
/tmp, which races when many tests start at once, and cannot see a server
whose /tmp is another one while the socket it holds in the abstract
namespace is shared; the command then meets that other server, which
refuses its cookie.  The cookie here is written before the number is known,
so it matches every display number; the file lives in a folder of this run.

The command's exit status is this script's; a command ended by a signal
gives 128 plus the signal's number, as a shell would.  The server ends with
this script, also when this script is killed outright.
"""

import ctypes
import os
import signal
import struct
import subprocess
import sys
import tempfile

FAMILY_WILD = 0xFFFF
PR_SET_PDEATHSIG = 1


def counted(data):
    return struct.pack(">H", len(data)) + data


def write_cookie(path, cookie):
    """One MIT-MAGIC-COOKIE-1 entry of any address and any display number,
    in the Xauthority file format."""
    with open(path, "wb") as f:
        f.write(struct.pack(">H", FAMILY_WILD) + counted(b"") + counted(b"")
                + counted(b"MIT-MAGIC-COOKIE-1") + counted(cookie))


def die_with_parent():
    """In the server's child before exec: a SIGTERM when we end, however."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def main(argv):
    if "--" not in argv:
        sys.stderr.write(__doc__)
        return 2
    split = argv.index("--")
    server_args, command = argv[:split], argv[split + 1:]
    if not command:
        sys.stderr.write(__doc__)
        return 2

    with tempfile.TemporaryDirectory(prefix="xvfb-session-") as folder:
        auth = os.path.join(folder, "Xauthority")
        write_cookie(auth, os.urandom(16))
        read_end, write_end = os.pipe()
        log_path = os.path.join(folder, "Xvfb.log")
        with open(log_path, "wb") as log:
            server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-auth", auth, "-nolisten", "tcp"]
                + server_args,
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                preexec_fn=die_with_parent)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as numbers:
            number = numbers.readline().strip()
        if not number.isdigit():
            server.wait()
            with open(log_path, "rb") as log:
                sys.stderr.write("Xvfb did not start (exit code %s):\n%s"
                                 % (server.returncode, log.read().decode(errors="replace")))
            return 1

        env = dict(os.environ, DISPLAY=":" + number.decode(), XAUTHORITY=auth)
        env.pop("WAYLAND_DISPLAY", None)
        child = subprocess.Popen(command, env=env)

        # ctest and a person's Ctrl+C end us by a signal: it goes on to the
        # command, and the server ends after it.
        def forward(signum, _frame):
            child.send_signal(signum)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, forward)
        status = child.wait()

        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
