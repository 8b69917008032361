"""r7sim on a board folder in real time, for the end-to-end tests: start and
stop, the console, the flash files in the board folder, the card image
through mtools and fsck.fat -n."""

import base64
import errno
import fcntl
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import fat_image  # noqa: E402


def openssl_verify(key_xml, authorization, signature, work):
    """A request's signature checked by openssl with the device key of
    KEY.XML (modulus and exponent): SHA-1 RSA over the first 20 bytes of the
    authorization.  (exit status, openssl's output)."""
    def number(tag):
        return int.from_bytes(base64.b64decode(re.search("<%s>(.*?)</%s>" % (tag, tag), key_xml).group(1)), "big")
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "pub.cnf"), "w") as f:
        f.write("asn1=SEQUENCE:key\n[key]\nn=INTEGER:0x%X\ne=INTEGER:0x%X\n" % (number("Modulus"), number("Exponent")))
    with open(os.path.join(work, "hash.bin"), "wb") as f:
        f.write(base64.b64decode(authorization)[:20])
    with open(os.path.join(work, "sig.bin"), "wb") as f:
        f.write(base64.b64decode(signature))
    r = subprocess.run("openssl asn1parse -genconf pub.cnf -out pub.der >/dev/null && "
                       "openssl rsa -RSAPublicKey_in -inform DER -in pub.der -pubout -out pub.pem 2>/dev/null && "
                       "openssl pkeyutl -verify -pubin -inkey pub.pem -pkeyopt digest:sha1 -in hash.bin "
                       "-sigfile sig.bin", shell=True, cwd=work, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def data_chunks(fd, start, end, chunk_size=1 << 20):
    """(position, bytes) of each chunk of the open file `fd` between `start`
    and `end` that holds data: holes and chunks of zeros are passed over
    unread or unreported.  Chunks are aligned on `start`."""
    zeros = bytes(chunk_size)
    pos = start
    while pos < end:
        try:
            data_at = os.lseek(fd, pos, os.SEEK_DATA)
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
            return  # nothing but a hole up to the end
        if data_at >= end:
            return
        pos = data_at - (data_at - start) % chunk_size
        chunk = os.pread(fd, min(chunk_size, end - pos), pos)
        if not chunk:
            return
        if chunk != zeros[:len(chunk)]:
            yield pos, chunk
        pos += len(chunk)


def copy_sparse(src, dst, start=0, length=None):
    """`length` bytes of the file `src` from `start` (to its end by default)
    as the file `dst`, leaving a hole wherever the source has a hole or a
    mebibyte of zeros: a card image is mostly empty, and writing all of it
    out was most of the time a copy took."""
    fd = os.open(src, os.O_RDONLY)
    try:
        size = os.fstat(fd).st_size
        end = size if length is None else min(size, start + length)
        with open(dst, "wb") as d:
            for pos, chunk in data_chunks(fd, start, end):
                d.seek(pos - start)
                d.write(chunk)
            d.truncate(max(0, end - start))
    finally:
        os.close(fd)


def copy_board(src, dst):
    """The board folder `src` as a new folder `dst` (card image kept sparse)."""
    def copy(a, b):
        copy_sparse(a, b)
        shutil.copystat(a, b)
        return b
    shutil.copytree(src, dst, copy_function=copy)


# fsck.fat -n's lines that report nothing about the volume.
_FSCK_QUIET = re.compile(r"(fsck\.fat \d|Checking|Starting|Leaving|Perform changes|\s+Automatically|"
                         r"\S+: \d+ files, \d+/\d+ clusters|\s+Using first FAT|\s*$)")


# Indented lines of fsck.fat -n that say what it would do, not what it found.
_FSCK_REPAIR = re.compile(r"(Auto-|Truncating|Not auto-correcting|Using first FAT|Assuming|Dropping|Deleting|"
                          r"Setting|Fixing|Clearing|Freeing)")


def fsck_findings(output):
    """What fsck.fat -n found, by entry and kind rather than by its text: a
    set of (entry, kind), entry the path fsck.fat names ("/ORVANTIS/A.BMP";
    for an orphaned long-name piece the piece's name in quotes; None for the
    volume as a whole), kind a short word ("free cluster", "long chain" (a
    chain longer than its file), "short chain" (a file longer than its chain),
    "shared clusters", "orphaned long name", "lost clusters", "FATs differ",
    "free count", or the finding's text with its numbers taken out).  Two
    runs that found the same damage give the same set whatever cluster
    numbers or counts they print."""
    found = set()
    entry = None
    new_name = "A new long file name starts within an old one."
    # The next line not indented is an orphaned piece's echo if it is that
    # one (fsck.fat prints only what it would do between the two).
    echo = False
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if _FSCK_QUIET.match(line):
            continue
        text = line.strip()
        if echo and not line.startswith(" ") and text != new_name:
            echo = False
        if line.startswith("/") and not line.startswith(" "):
            entry = text
            if text.endswith(" and"):  # "/A  and" "/B" "  share clusters."
                entry = text[:-4].strip()
                if i + 1 < len(lines):
                    found.add((lines[i + 1].strip(), "shared clusters"))
                found.add((entry, "shared clusters"))
                entry = None
            continue
        m = re.match(r'Orphaned long file name part "(.*)"', text)
        if m:
            found.add(('"%s"' % m.group(1), "orphaned long name"))
            entry = m.group(1)  # its indented lines say what fsck.fat would do
            echo = True
            continue
        if text == new_name and echo:
            # The orphaned pieces above, met again where the next long name
            # starts; a second such line is a finding of its own.
            echo = False
            continue
        if line.startswith(" ") and _FSCK_REPAIR.match(text):
            continue  # what fsck.fat would do about the finding above
        if line.startswith(" ") and entry is not None:
            if "share clusters" in text:
                continue  # taken with its pair above
            kind = ("free cluster" if "free cluster" in text else
                    "long chain" if "cluster chain length is >" in text else
                    "short chain" if "cluster chain length" in text else
                    re.sub(r"\d+", "#", text))
            found.add((entry, kind))
            continue
        entry = None
        kind = ("lost clusters" if re.match(r"Reclaimed \d+ unused cluster", text) else
                "FATs differ" if text.startswith("FATs differ") else
                "free count" if text.startswith("Free cluster summary") else
                re.sub(r"\d+", "#", text))
        found.add((None, kind))
    return found


# The firmware's working names: a file being written, or renamed into place,
# under its name and one of these (the log's join with an earlier copy is
# written as "LOG.XML..JOIN").
WORKING = ("..NEW", "..PART", "..TMP", "..GET", "..NEXT", "..JOIN")


def mid_write(findings):
    """Of fsck_findings(), those a write under way at a stop explains: a
    working file, and the file it was taking the place of where the two
    stand on one chain (a rename stopped between its two entries).  The
    next start puts them right."""
    working = {e for e, _ in findings if e and e.upper().endswith(WORKING)}
    # the file it takes the place of, where the two share clusters
    paired = {e[:e.rfind("..")] for e in working if (e, "shared clusters") in findings} & \
        {e for e, k in findings if k == "shared clusters"}
    return {(e, k) for e, k in findings
            if e in working or (e in paired and k in ("shared clusters", "short chain"))}


class FakeService:
    """A fake web service of tools/fake_services on a port of loopback,
    logging one line of tab-separated name=value fields per request."""

    def __init__(self, script, log_path, arguments):
        self.log_path = log_path
        tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fake_services")
        self.proc = subprocess.Popen([sys.executable, os.path.join(tools, script)] + list(arguments),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        # Lines before "listening on ..." say what it started with (au_service.py: its key file).
        self.started = []
        line = self.proc.stdout.readline()
        while line and "listening" not in line:
            self.started.append(line)
            line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(script + " did not start: " + "".join(self.started))
        self.port = int(re.search(r"port (\d+)", line).group(1))  # the port it took

    def requests(self):
        """One dictionary per request, in order."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            return [dict(field.split("=", 1) for field in line.rstrip("\n").split("\t"))
                    for line in f if line.endswith("\n")]

    def actions(self):
        return [r["action"] for r in self.requests()]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(30)
        self.proc.stdout.close()


_OFFSET_FOLDER = "/tmp/r7sim-port-offsets"
_held_offsets = []
# The controller's own ports that the tests' boards use (console, DHCP client,
# time client, the tests' DEBUG console, K27, ERTD, discovery).  Two offsets
# whose difference is the distance between two of these would put two
# controllers on one host port, so a run holds every host port it will use.
CONTROLLER_PORTS = (23, 68, 123, 2323, 3001, 3002, 3702)


def _hold(path):
    f = open(path, "a")
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        f.close()
        return None
    return f


def _keep(f, holds):
    """A lock file held until the process ends, or until the caller closes
    the files of `holds` (a list) where it gives one."""
    (_held_offsets if holds is None else holds).append(f)


def release(holds):
    """The locks of `holds` given back (the run that used their ports has
    ended); the list is emptied."""
    for f in holds:
        f.close()
    del holds[:]


def port_offset(holds=None):
    """A port offset of this process's own for an r7sim run, so that
    controllers started side by side never ask for the same host ports
    (r7sim refuses to start when a port it serves is taken): one of 20600 to
    28990 in steps of 10 (above the ports of the network tests, below the
    host's ephemeral range), whose host ports (offset + each of
    CONTROLLER_PORTS) are each held by an advisory lock on a file
    /tmp/r7sim-port-offsets/port-N until the process ends (or, with
    `holds`, until they are released), as tests/sim/SimPortOffset.h takes
    them.  A process that starts r7sim again and again gives back each
    run's offset once that run has ended: a model-check session of some
    fifty starts otherwise holds hundreds of lock files."""
    os.makedirs(_OFFSET_FOLDER, exist_ok=True)
    first, slots = 20600, 840
    start = random.randrange(slots)
    for i in range(slots):
        offset = first + (start + i) % slots * 10
        held = []
        for port in CONTROLLER_PORTS:
            f = _hold(os.path.join(_OFFSET_FOLDER, "port-%d" % (offset + port)))
            if f is None:
                break
            held.append(f)
        if len(held) == len(CONTROLLER_PORTS):
            for f in held:
                _keep(f, holds)
            return offset
        for f in held:
            f.close()
    return first + start * 10  # every one held: share one


def _ephemeral_ports():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port(holds=None):
    """A host port of this process's own for a service or a serial line a
    test starts: one above the host's ephemeral range, where no outgoing
    connection of another program takes it between this choice and the
    service's start (a service started again on it later, too), held by an
    advisory lock on /tmp/r7sim-port-offsets/service-N until the process
    ends (or, with `holds`, until they are released), and free to bind now.
    Where the ephemeral range leaves too few ports above it, any port the
    host gives."""
    high = _ephemeral_ports()[1]
    first, last = max(high + 1, 61000), 65535
    if last - first >= 500:
        os.makedirs(_OFFSET_FOLDER, exist_ok=True)
        count = last - first + 1
        start = random.randrange(count)
        for i in range(count):
            port = first + (start + i) % count
            f = _hold(os.path.join(_OFFSET_FOLDER, "service-%d" % port))
            if f is None:
                continue
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    f.close()
                    continue
            _keep(f, holds)
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_taken(output):
    """r7sim's line saying that a host port it needs was taken (a port of
    the controller's or a serial line's), or None."""
    m = re.search(r"[^\n]*(host port \d+ is taken|cannot listen on \S+ for UART\d: Address already in use)[^\n]*",
                  output)
    return m.group(0).strip() if m else None


def wait_for(condition, seconds, step=0.2):
    """condition() until it gives something true, at most `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def factory_board(r7sim, folder):
    """A factory board folder made by one short boot in virtual time (its
    ports apart from other controllers'); its controller, not started."""
    holds = []
    try:
        subprocess.run([r7sim, "--virtual-time", "--run-for", "3", "--port-offset", str(port_offset(holds)),
                        "--board", folder], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT,
                       timeout=300)
    finally:
        release(holds)
    return Controller(r7sim, folder)


def board_from(r7sim, template, folder, options=()):
    """A copy of the board folder `template` as `folder`; its controller,
    not started."""
    copy_board(template, folder)
    return Controller(r7sim, folder, options=options)


def run_for(r7sim, folder, seconds, options=(), offset=None):
    """r7sim on the board folder in virtual time for `seconds`, with more
    options, its ports moved by `offset` (default: an offset of its own);
    what it printed, appended to r7sim.log beside the folder as well.  Fails
    unless r7sim exits with 0."""
    holds = []
    offset = port_offset(holds) if offset is None else offset
    try:
        r = subprocess.run([r7sim, "--virtual-time", "--run-for", str(seconds), "--port-offset", str(offset)]
                           + list(options) + ["--board", folder],
                           stdin=subprocess.DEVNULL, capture_output=True)
    finally:
        release(holds)
    out = r.stdout + r.stderr
    with open(os.path.join(os.path.dirname(folder), "r7sim.log"), "ab") as log:
        log.write(out)
    assert r.returncode == 0, out[-3000:].decode("latin-1")
    text = out.decode("latin-1")
    # r7sim runs on past a lock that was never created, saying so: a
    # scenario that meets one fails, as the test programs do.
    assert "mutex that was never created" not in text, text[-3000:]
    return text


class Controller:
    """r7sim on a board folder, in real time (in virtual time with
    "--virtual-time" among the options: its clock then follows the wall
    clock only while a peer on the host is talked to).  Its console output
    is kept (`output()`); lines can be typed at its console (`type`)."""

    def __init__(self, r7sim, folder, uart0=False, uart1=False, options=()):
        self.r7sim = r7sim
        self.folder = folder
        self.uart0, self.uart1 = uart0, uart1
        self.options = list(options)  # more r7sim options (--play ...)
        self.proc = None
        self.uart_port = self.uart1_port = None  # TCP ports of the UARTs' lines
        self._holds = []  # the locks on the host ports of its present (or last) run
        self._output = bytearray()
        self._lock = threading.Lock()

    def start(self, ready=None, seconds=90):
        """Starts r7sim; `ready(controller)` (default: the K27 port answers)
        must come true within `seconds`.  A start is tried again on other
        ports (at most five times) only when r7sim said that a host port it
        needs was taken (by another program meanwhile): each such retry is
        in `retries`.  Any other start that does not come up raises
        RuntimeError."""
        ready = ready or (lambda c: c.port_open(3001 + c.offset))
        self.retries = []
        for _ in range(5):
            self.take_ports()
            args = [self.r7sim, "--real-time", "--board", self.folder, "--port-offset", str(self.offset)]
            args += self.options
            if self.uart0:
                args += ["--uart0", "tcp:%d" % self.uart_port]
            if self.uart1:
                args += ["--uart1", "tcp:%d" % self.uart1_port]
            mark = len(self.output())
            self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT)
            threading.Thread(target=self._collect, args=(self.proc,), daemon=True).start()
            if wait_for(lambda: self.proc.poll() is not None or ready(self), seconds) and self.proc.poll() is None:
                return
            self.stop()
            time.sleep(0.2)  # the rest of its output
            taken = port_taken(self.output()[mark:])
            if not taken:
                raise RuntimeError("r7sim did not come up: %s, and it said no host port was taken\n%s" % (
                    "it ended with %s" % self.proc.returncode if self.proc.returncode not in (None, 0, -15)
                    else "not ready within %d s" % seconds, self.output()[mark:][-3000:]))
            self.retries.append(taken)
        raise RuntimeError("r7sim did not come up: a host port was taken at five starts:\n" +
                           self.output()[-3000:])

    def take_ports(self):
        """Host ports for the next run (an offset, and a port for each UART
        line it serves): those of the last run are given back first where it
        has ended (a start follows a stop, and stop() waits for the end)."""
        if self.proc is None or self.proc.poll() is not None:
            release(self._holds)
        self.offset = port_offset(self._holds)
        if self.uart0:
            self.uart_port = free_port(self._holds)
        if self.uart1:
            self.uart1_port = free_port(self._holds)

    def _collect(self, proc):
        log = open(os.path.join(os.path.dirname(self.folder), "r7sim.log"), "ab")
        for chunk in iter(lambda: proc.stdout.read1(4096), b""):
            with self._lock:
                self._output += chunk
            log.write(chunk)
            log.flush()
        log.close()
        proc.stdout.close()

    def output(self):
        """Everything r7sim printed so far (all runs), as text."""
        with self._lock:
            return self._output.decode("latin-1")

    def type(self, line):
        """A line typed at the monitor's console."""
        self.proc.stdin.write(line.encode() + b"\r")
        self.proc.stdin.flush()

    def printout(self, command, marker, seconds=20, step=0.2):
        """What the console prints for a typed command, from marker up to the
        next prompt; None when it does not come within the time."""
        mark = len(self.output())
        self.type(command)

        def block():
            out = self.output()[mark:]
            start = out.find(marker)
            end = out.find("monitor> ", start)
            return out[start:end] if start >= 0 and end >= 0 else None
        return wait_for(block, seconds, step)

    def wait_port(self, port, seconds):
        """True once the controller's host port answers, within `seconds`."""
        return bool(wait_for(lambda: self.proc.poll() is None and self.port_open(port), seconds))

    def port_open(self, port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.proc.stdin.close()
            self.wait_board_free()

    def board_free(self):
        """Whether no controller holds the board folder's lock now."""
        path = os.path.join(self.folder, "r7sim.lock")
        if not os.path.exists(path):
            return True
        f = _hold(path)
        if f is None:
            return False
        f.close()
        return True

    def wait_board_free(self, seconds=10):
        """Waits until no process holds the board folder's lock: a boot
        process follows r7sim a moment after it ends (longer on a busy
        machine), and the next start is refused until then."""
        wait_for(self.board_free, seconds, 0.05)

    def flash(self, name):
        path = os.path.join(self.folder, "tfs", name + ".data")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def flash_head(self, name):
        """The monitor's header of a flash file: name, size, flags, time..."""
        with open(os.path.join(self.folder, "tfs", name + ".head")) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)

    def put_flash(self, name, data):
        """Replaces the contents of a flash file, keeping its header's flags
        and time; a file the flash does not hold is added, without flags,
        stamped now, after every other file."""
        tfs = os.path.join(self.folder, "tfs")
        if not os.path.exists(os.path.join(tfs, name + ".head")):
            seqs = [int(self.flash_head(n[:-5]).get("seq", "0")) for n in os.listdir(tfs) if n.endswith(".head")]
            with open(os.path.join(tfs, name + ".head"), "w") as f:
                f.write("name=%s\ninfo=\nsize=0\nrawsize=0\nflags=0x00000000\ntime=%d\naddr=0x00000000\nseq=%d\n" %
                        (name, int(time.time()), max(seqs, default=0) + 1))
        with open(os.path.join(tfs, name + ".data"), "wb") as f:
            f.write(data)
        head = self.flash_head(name)
        head["size"] = head["rawsize"] = str(len(data))
        with open(os.path.join(self.folder, "tfs", name + ".head"), "w") as f:
            f.write("".join("%s=%s\n" % item for item in head.items()))

    def _partition(self):
        """(the card image, its partition's first sector, its sectors)."""
        image = os.path.join(self.folder, "sdcard.img")
        with open(image, "rb") as f:
            start, count = fat_image.partition(f.read(512))
        if count is None:
            count = os.path.getsize(image) // 512
        return image, start, count

    def card_image(self):
        image, start, _ = self._partition()
        return "%s@@%d" % (image, start * 512)

    def mtools(self, tool, *args):
        """An mtools command on the card.  It asks nothing: mtools puts its
        questions (a name that clashes) to the terminal, so it runs with no
        terminal and no input, and a question is answered as on a machine
        without one (the command fails)."""
        return subprocess.run([tool, "-i", self.card_image()] + list(args), capture_output=True,
                              stdin=subprocess.DEVNULL, start_new_session=True,
                              env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))

    def card(self, name):
        r = self.mtools("mtype", "::" + name)
        return r.stdout if r.returncode == 0 else None

    def card_files(self):
        """Every file of the card as {path: size} ("/NAME", "/FOLDER/NAME"),
        read from `mdir -/ -a`."""
        listing = self.mtools("mdir", "-/", "-a", "::").stdout.decode("latin-1")
        files, folder = {}, None
        for line in listing.splitlines():
            m = re.match(r"Directory for ::(.*)$", line)
            if m:
                folder = m.group(1).rstrip("/")
                continue
            if folder is None or len(line) < 13 or line.startswith(" "):
                continue
            rest = line[12:].split(None, 3)
            if len(rest) < 3 or rest[0] == "<DIR>" or not rest[0].isdigit():
                continue
            short = line[:8].strip() + ("." + line[9:12].strip() if line[9:12].strip() else "")
            name = rest[3].strip() if len(rest) > 3 and rest[3].strip() else short
            files[folder + "/" + name] = int(rest[0])
        return files

    def working_files(self):
        """The firmware's working files on the card, read with the board
        held still: {path: (first cluster, when its entry was made)}, what
        tells one working file from a later one of the same name (a file
        the firmware rewrites often has a new one at each write).  None when
        the card cannot be read as a FAT volume."""
        image, _, _ = self._partition()
        try:
            with self.frozen(), fat_image.Volume(image, writable=False) as v:
                return {e.path: (e.first, e.created) for e in v.walk()
                        if not e.is_dir and e.path.upper().endswith(WORKING)}
        except (OSError, fat_image.FatError, struct.error):
            return None

    def card_free(self):
        """The bytes free on the card, as mdir reports them."""
        listing = self.mtools("mdir", "::").stdout.decode("latin-1")
        return int(re.search(r"([\d ]+) bytes free", listing).group(1).replace(" ", ""))

    def put_card(self, name, data):
        """`data` as the card file `name` ("NAME", "/ORVANTIS/NAME"),
        replacing one there.  True when mcopy took it."""
        path = os.path.join(os.path.dirname(self.folder), "put-card.bin")
        with open(path, "wb") as f:
            f.write(data)
        r = self.mtools("mcopy", "-o", path, "::" + name)
        os.remove(path)
        return r.returncode == 0

    def fill_card(self, name):
        """The card's partition filled with one file `name` of zeros: no
        cluster left free.  True when the card then has 0 bytes free."""
        path = os.path.join(os.path.dirname(self.folder), name)
        with open(path, "wb") as f:
            f.truncate(self.card_free())
        r = self.mtools("mcopy", path, "::" + name)
        os.remove(path)
        return r.returncode == 0 and self.card_free() == 0

    def fsck(self, *options, still=False, keep=None):
        """fsck.fat on the card's partition, -n unless other options are
        given; with -a its repairs are written back into the card image.
        still: the running board held still while the partition is copied
        (its card as a power cut at that moment would leave it).  keep: a
        path the partition's copy is kept at.  (exit status, fsck.fat's
        output)."""
        options = list(options) or ["-n"]
        image, start, count = self._partition()
        part = os.path.join(os.path.dirname(self.folder), "partition.img")
        # fsck.fat judges a file system image: copy the partition out.
        if still:
            with self.frozen():
                copy_sparse(image, part, start * 512, count * 512)
        else:
            copy_sparse(image, part, start * 512, count * 512)
        r = subprocess.run(["fsck.fat"] + options + [part], stdin=subprocess.DEVNULL, capture_output=True,
                           text=True)
        if "-a" in options:
            self._write_back(part, image, start * 512, count * 512)
        if keep:
            os.replace(part, keep)
        else:
            os.remove(part)
        return r.returncode, r.stdout + r.stderr

    @staticmethod
    def _write_back(part, image, at, length):
        """The partition image `part` written into the card image at byte
        `at`, its holes left out (they were holes or zeros when copied)."""
        fd = os.open(part, os.O_RDONLY)
        try:
            with open(image, "r+b") as out:
                pos = 0
                while pos < length:
                    try:
                        pos = os.lseek(fd, pos, os.SEEK_DATA)
                    except OSError:
                        break
                    chunk = os.pread(fd, min(1 << 20, length - pos), pos)
                    if not chunk:
                        break
                    out.seek(at + pos)
                    out.write(chunk)
                    pos += len(chunk)
        finally:
            os.close(fd)

    def frozen(self):
        """A context in which the running board's processes are stopped
        (SIGSTOP), so that its card image stands still as a power cut at
        that moment would leave it; they go on when it ends."""
        controller = self

        class Frozen:
            def __enter__(self):
                self.pids = controller.board_pids()
                for pid in self.pids:
                    os.kill(pid, signal.SIGSTOP)

            def __exit__(self, *exc):
                for pid in reversed(self.pids):
                    try:
                        os.kill(pid, signal.SIGCONT)
                    except ProcessLookupError:
                        pass
        return Frozen()

    def board_pids(self):
        """r7sim's process and its boot processes, while it runs."""
        if not self.proc or self.proc.poll() is not None:
            return []
        pids = [self.proc.pid]
        for pid in pids:
            try:
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    pids += [int(p) for p in f.read().split()]
            except OSError:
                pass
        return pids
