"""Starts the real brenvik binary in a scratch directory for the tool tests."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class BrenvikServer:
    """One server on a free loopback port with its own data directory."""

    password = "vemq"

    def __init__(self):
        self.binary = os.environ["BRENVIK_BINARY"]
        self.dir = tempfile.mkdtemp(prefix="brenvik-tool-")
        self.port = _free_port()
        with open(os.path.join(self.dir, "config.ini"), "w") as f:
            f.write(
                "[server]\nbind_address = 127.0.0.1\nport = %d\ndata_dir = %s\n"
                "root_password = %s\n[binlog]\nlog_dir = %s\n"
                % (self.port, os.path.join(self.dir, "data"), self.password,
                   os.path.join(self.dir, "binlog")))
        self._launch()

    def _launch(self):
        self.stderr = open(os.path.join(self.dir, "stderr.log"), "a")
        self.proc = subprocess.Popen([self.binary], cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr)
        deadline = time.time() + 60
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("brenvik ended at start: " + self.stderr_tail())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.time() > deadline:
                    raise RuntimeError("brenvik did not listen: " + self.stderr_tail())
                time.sleep(0.05)

    def stderr_tail(self):
        self.stderr.flush()
        with open(os.path.join(self.dir, "stderr.log")) as f:
            return f.read()[-4000:]

    def client_args(self):
        return ["-h127.0.0.1", "-P%d" % self.port, "-uroot", "-p" + self.password]

    def restart(self):
        """Stops the server with SIGTERM (it must exit 0) and starts it again
        over the same data directory and port."""
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=60)
        self.stderr.close()
        if code != 0:
            raise RuntimeError("brenvik exited %d at restart: %s" % (code, self.stderr_tail()))
        self._launch()

    def stop(self, keep=False):
        """Stops the server with SIGTERM; returns its exit status."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self.stderr.close()
        if keep or code != 0:
            print("server directory kept: " + self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        return code
