"""Runs a command with its standard output and error on a pseudo-terminal, as a
person at a terminal would see it, and copies everything it printed, byte for
byte, to our standard output. Exits with the command's exit status.
usage: pty_run.py COMMAND [ARG...]"""
import os
import pty
import sys

pid, master = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = bytearray()
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:  # EIO: the terminal's last writer has gone
        break
    if not chunk:
        break
    seen += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(bytes(seen))
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128)
