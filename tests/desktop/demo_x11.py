#!/usr/bin/env python3
"""The demonstration as a new user would do it: a real X server (Xvfb), the
real X11 platform, the folder preset with `reg`, every button clicked with
xdotool, and the disk and a screenshot checked after each step; first with one
copy of Varnel, then with two copies whose transactions overlap, then the keys
a user presses by habit (Space and Enter after each transaction command,
letters in the read-only folder edit, clicks behind the folder browser).
With --wm openbox the same runs under that window manager, as on a desktop."""
import os
import re
import shutil
import subprocess
import sys
import time

BIN = sys.argv[1]            # the build folder
SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SRC, "res", "tools"))
import varnel_rc  # noqa: E402  the build's resource compiler reads the layout
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
import xsession  # noqa: E402
WM = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--wm" else None
VARNEL = os.path.join(BIN, "app", "Varnel")
REG = os.path.join(BIN, "platform", "tools", "reg", "reg")
KEY = r"HKCU\Software\ZOZ Azev Application\Varnel\ZOZ Azev"


def main_dialog():
    """The main dialog of res/Varnel.rc as the resource compiler parses it."""
    defines = varnel_rc.Defines()
    includes = [os.path.join(SRC, "platform", d, "include") for d in ("user", "framework", "core")]
    lines = varnel_rc.preprocess(os.path.join(SRC, "res", "Varnel.rc"), includes, defines)
    script = varnel_rc.Script(lines, defines, [os.path.join(BIN, "res"), os.path.join(SRC, "res")])
    script.run()
    return script.dialogs[defines.value("IDD_MAIN_DIALOG")], defines


DIALOG, DEFINES = main_dialog()
CAPTION = DIALOG["caption"]
RECTS = {c["id"]: c["rect"] for c in DIALOG["items"]}
# Dialog-unit rectangles (x, y, w, h) of the controls this run uses.
CONTROLS = {name: RECTS[DEFINES.value(ident)] for name, ident in {
    "exit": "IDOK", "create_file": "IDC_CREATE_FILE", "rename": "IDC_RENAME_FILES", "delete": "IDC_DELETE_FILES",
    "create_txn": "IDC_CREATE_TRANSACTION", "commit": "IDC_COMMIT_TRANSACTION", "rollback": "IDC_ROLLBACK_TRANSACTION",
    "txn_view": "IDC_TRANSACTION_VIEW", "regular_view": "IDC_REGULAR_VIEW", "time": "IDC_REFRESH_TIME",
    "explore": "IDC_EXPLORE", "folder": "IDC_FOLDER", "browse": "IDC_BROWSE",
}.items()}
# Not a control: a spot of the dialog's background, for the clicks that reach no control.
CONTROLS["background"] = (150, 58, 4, 4)
BROWSER = "Browse For Folder"
EPS = 1e-4
failures = []
passed = [0]


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if cond:
        passed[0] += 1
    else:
        failures.append(what)
    return cond


class Session:
    def __init__(self, env, shots, sub):
        self.env, self.shots, self.sub, self.step = env, shots, sub, 0

    def entries(self):
        return sorted(os.listdir(self.sub)) if os.path.isdir(self.sub) else []

    def start(self, known):
        proc = subprocess.Popen([VARNEL], env=self.env)
        pattern = "^" + re.escape(CAPTION) + "$"
        end = time.time() + 30
        while time.time() < end:
            out = subprocess.run(["xdotool", "search", "--name", pattern], env=self.env, capture_output=True,
                                 text=True).stdout.split()
            new = [w for w in out if w not in known]
            if new:
                return Window(self, proc, new[0])
            time.sleep(0.2)
        # Kept for the report: whether the copy still runs, and where it is.
        state = "running" if proc.poll() is None else f"ended with {proc.returncode}"
        name = f"start-{proc.pid}"
        subprocess.run(["import", "-window", "root", os.path.join(self.shots, name + ".png")], env=self.env,
                       capture_output=True)
        if proc.poll() is None and shutil.which("gdb"):
            bt = subprocess.run(["gdb", "-p", str(proc.pid), "-batch", "-ex", "thread apply all bt"],
                                capture_output=True, text=True).stdout
            with open(os.path.join(self.shots, name + ".txt"), "w") as f:
                f.write(bt)
        print(f"copy {proc.pid} showed no window within 30 s ({state})", file=sys.stderr)
        proc.kill()
        return None


class Window:
    def __init__(self, session, proc, wid):
        self.s, self.proc, self.wid = session, proc, wid
        self.read_geometry()

    def read_geometry(self):
        # xwininfo's absolute corner of the client: xdotool's getwindowgeometry
        # adds a reparenting window manager's frame offset to it once more.
        out = subprocess.run(["xwininfo", "-id", self.wid], env=self.s.env, capture_output=True, text=True).stdout
        geo = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s*(-?\d+)", out, re.M))
        self.X, self.Y, self.W, self.H = (int(geo[k]) for k in
                                          ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        # What a window manager's frame adds (left, right, top, bottom); none without one.
        out = subprocess.run(["xprop", "-id", self.wid, "_NET_FRAME_EXTENTS"], env=self.s.env, capture_output=True,
                             text=True).stdout
        found = re.findall(r"\d+", out.split("=", 1)[1]) if "=" in out else []
        self.frame = tuple(int(v) for v in found) if len(found) == 4 else (0, 0, 0, 0)
        # cx x cy dialog units: width = cx / 4 * base-x exactly; height = cy * base-y / 8, rounded.
        cx, cy = DIALOG["rect"][2:]
        self.bx, self.by = self.W * 4.0 / cx, round(self.H * 8 / cy)

    def move(self, x, y):
        subprocess.run(["xdotool", "windowmove", "--sync", self.wid, str(x), str(y)], env=self.s.env, check=True)
        self.read_geometry()

    def rect(self, name):
        x, y, w, h = CONTROLS[name]
        return (int(x * self.bx / 4), int(y * self.by / 8), int(w * self.bx / 4), int(h * self.by / 8))

    def click(self, name, button="1"):
        x, y, w, h = self.rect(name)
        # The pointer first, waited for, then the press: sent in one go, the press
        # could reach the window before its copy had taken in the pointer's arrival.
        subprocess.run(["xdotool", "mousemove", "--sync", "--window", self.wid, str(x + w // 2), str(y + h // 2)],
                       env=self.s.env, check=True)
        subprocess.run(["xdotool", "click", button], env=self.s.env, check=True)

    def centre(self):
        """The centre of the window with its frame."""
        l, r, t, b = self.frame
        return (self.X - l + (self.W + l + r) / 2, self.Y - t + (self.H + t + b) / 2)

    def key(self, *keys):
        # Real key presses (XTEST) to whatever has the keyboard, as a user's would.
        subprocess.run(["xdotool", "key", "--delay", "30"] + list(keys), env=self.s.env, check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", text], env=self.s.env, check=True)

    def ink(self, name):
        return self.shot_of((name,))[name]

    def shot(self):
        return self.shot_of(("txn_view", "regular_view", "time"))

    def shot_of(self, names):
        path = os.path.join(self.s.shots, f"{self.s.step:03d}-{self.wid}.png")
        self.s.step += 1
        subprocess.run(["import", "-window", self.wid, path], env=self.s.env, check=True)
        out = {}
        for name in names:
            x, y, w, h = self.rect(name)
            r = subprocess.run(["convert", path, "-crop", f"{w - 8}x{h - 4}+{x + 4}+{y + 2}", "-colorspace", "gray",
                                "-format", "%[fx:1-mean]", "info:"], capture_output=True, text=True)
            out[name] = float(r.stdout or "0")  # mean darkness: more names, more ink
        return out

    def wait_view(self, pred, what, timeout=15.0):
        """Screenshots until pred(ink) holds; a view only changes at a refresh tick."""
        end = time.time() + timeout
        ink = self.shot()
        while not pred(ink) and time.time() < end:
            time.sleep(0.25)
            ink = self.shot()
        check(pred(ink), what)
        return ink

    def tick(self, what):
        """Waits for the next refresh tick: the dialog still runs and has taken
        in every key sent before it."""
        first = self.shot()
        return self.wait_view(lambda i: abs(i["time"] - first["time"]) > EPS, what)

    def settled(self, what, ticks=8):
        """Ticks until both views show what they showed at the tick before: a
        command whose disk is unchanged (a rollback) may reach the dialog after
        the next tick on a loaded machine, and its views change one tick later."""
        ink = self.tick(what)
        for _ in range(ticks):
            last, ink = ink, self.tick(what)
            if all(abs(ink[v] - last[v]) < EPS for v in ("txn_view", "regular_view")):
                break
        return ink

    def ended(self, timeout=10.0):
        try:
            self.proc.wait(timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def exit(self):
        self.click("exit")
        try:
            self.proc.wait(timeout=10)
            return True
        except subprocess.TimeoutExpired:
            # Kept for the report: what the screen showed and where the process was.
            subprocess.run(["import", "-window", "root", os.path.join(self.s.shots, f"exit-{self.wid}.png")],
                           env=self.s.env, capture_output=True)
            if shutil.which("gdb"):
                bt = subprocess.run(["gdb", "-p", str(self.proc.pid), "-batch", "-ex", "thread apply all bt"],
                                    capture_output=True, text=True).stdout
                with open(os.path.join(self.s.shots, f"exit-{self.wid}.txt"), "w") as f:
                    f.write(bt)
            print(f"window {self.wid} (pid {self.proc.pid}) did not end within 10 s of its Exit click", file=sys.stderr)
            self.proc.kill()
            return False


def wait_disk(s, want, what, timeout=10.0):
    end = time.time() + timeout
    while s.entries() != want and time.time() < end:
        time.sleep(0.1)
    return check(s.entries() == want, what)


def one_copy(s):
    a = s.start([])
    if not check(a is not None, "the dialog appears on the X display"):
        return
    cx, cy = a.centre()
    check(abs(cx - 640) <= 2 and abs(cy - 512) <= 2,
          f"the dialog is centred on the screen ({a.X},{a.Y} {a.W}x{a.H}, frame {a.frame})")
    first = a.shot()
    a.wait_view(lambda i: abs(i["time"] - first["time"]) > EPS, "the time label changes at each tick")
    base = a.shot()

    a.click("explore")
    opened = os.path.join(s.env["HOME"], "opened.txt")
    end = time.time() + 10
    while not os.path.exists(opened) and time.time() < end:
        time.sleep(0.1)
    time.sleep(0.3)
    got = open(opened).read().splitlines() if os.path.exists(opened) else []
    check(got == ["1|" + s.sub], f"Explore Folder opens the demo sub-folder in the file manager ({got})")
    check(s.entries() == [], "the demo sub-folder exists and is empty")

    a.click("create_file")
    wait_disk(s, ["File0000"], "Create a File makes File0000")
    one = a.wait_view(lambda i: i["regular_view"] > base["regular_view"] + EPS and
                      i["txn_view"] > base["txn_view"] + EPS, "both views show File0000")

    a.click("create_txn")
    a.click("create_file")
    i = a.wait_view(lambda i: i["txn_view"] > one["txn_view"] + EPS, "the transaction view shows the new file")
    check(abs(i["regular_view"] - one["regular_view"]) < EPS, "the regular view does not")
    check(s.entries() == ["File0000"], "a file created in the transaction is not on disk")

    a.click("commit")
    wait_disk(s, ["File0000", "File0001"], "commit puts File0001 on disk")
    two = a.wait_view(lambda i: i["regular_view"] > one["regular_view"] + EPS, "after commit the regular view shows it")

    a.click("create_txn")
    a.click("rename")
    i = a.wait_view(lambda i: i["txn_view"] > two["txn_view"] + EPS, "the transaction view shows the longer names")
    check(abs(i["regular_view"] - two["regular_view"]) < EPS, "the regular view keeps the old names")
    check(s.entries() == ["File0000", "File0001"], "renames in the transaction leave the disk alone")
    a.click("rollback")
    a.wait_view(lambda i: abs(i["txn_view"] - two["txn_view"]) < EPS,
                "after rollback the transaction view shows the committed names")
    check(s.entries() == ["File0000", "File0001"], "rollback leaves the disk as committed")

    a.click("delete")
    wait_disk(s, [], "Delete Files empties the folder")
    a.wait_view(lambda i: abs(i["regular_view"] - base["regular_view"]) < EPS, "the regular view empties")
    check(a.exit(), "Exit ends the process")


def two_copies(s):
    a = s.start([])
    b = s.start([a.wid]) if a else None
    if not check(a is not None and b is not None, "two copies show their dialogs"):
        return
    a.move(40, 40)
    b.move(700, 40)
    base_a, base_b = a.shot(), b.shot()

    a.click("create_txn")
    a.click("create_file")
    ia = a.wait_view(lambda i: i["txn_view"] > base_a["txn_view"] + EPS, "A's transaction view shows its new file")
    time.sleep(1.2)
    ib = b.shot()
    check(abs(ib["txn_view"] - base_b["txn_view"]) < EPS and abs(ib["regular_view"] - base_b["regular_view"]) < EPS,
          "B's views do not show A's uncommitted file")
    b.click("create_file")  # the same name, File0000, reserved by A's transaction
    time.sleep(0.5)
    check(s.entries() == [], "B's plain Create a File of the reserved name creates nothing")

    a.click("commit")
    wait_disk(s, ["File0000"], "A's commit puts File0000 on disk")
    one_b = b.wait_view(lambda i: i["regular_view"] > base_b["regular_view"] + EPS,
                        "B's regular view shows the file at its next tick")

    b.click("create_txn")
    b.click("create_file")
    b.wait_view(lambda i: i["txn_view"] > one_b["txn_view"] + EPS, "B's transaction view shows its own file")
    check(s.entries() == ["File0000"], "B's file is not on disk before its commit")
    b.click("rollback")
    b.wait_view(lambda i: abs(i["txn_view"] - one_b["txn_view"]) < EPS, "B's rollback makes its file vanish")
    check(s.entries() == ["File0000"], "the folder holds exactly what was committed")
    ended = [a.exit(), b.exit()]  # both tried, so a failure names its copy
    check(all(ended), f"both copies end on Exit (A {ended[0]}, B {ended[1]})")


def find_windows(env, name):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(name) + "$"], env=env,
                         capture_output=True, text=True).stdout
    return out.split()


def wait_for(cond, timeout=10.0):
    end = time.time() + timeout
    while not cond() and time.time() < end:
        time.sleep(0.1)
    return cond()


def keyboard_window(env):
    """The window with the X input focus (set by the window manager, or by the
    program itself on a bare server)."""
    return subprocess.run(["xdotool", "getwindowfocus"], env=env, capture_output=True, text=True).stdout.strip()


def with_a_file(s, what):
    """A copy with File0000 committed in its folder, or None."""
    a = s.start([])
    if not check(a is not None, f"the dialog appears for {what}"):
        return None
    a.tick(f"the dialog ticks before {what}")
    a.click("create_file")
    wait_disk(s, ["File0000"], f"Create a File makes File0000 before {what}")
    a.tick(f"the views take in File0000 before {what}")
    return a


def typing_into_the_folder_edit(s):
    """Letters in the read-only folder edit are its own: x is no Exit there."""
    a = with_a_file(s, "typing into the folder edit")
    if a is None:
        return
    a.click("folder")
    folder = a.ink("folder")
    a.type("xXq1 ")
    a.key("BackSpace", "Delete", "ctrl+x", "ctrl+v", "shift+Insert")
    check(not a.ended(2.0), "x typed into the read-only folder edit does not end the program")
    if a.proc.poll() is not None:
        return
    a.tick("typing into the read-only folder edit leaves the dialog running")
    check(abs(a.ink("folder") - folder) < EPS, "the read-only folder edit shows the same text")
    check(s.entries() == ["File0000"], "typing into the folder edit changes nothing on disk")
    check(a.exit(), "Exit ends the process")


def one_key_after_each_command(s):
    """Each transaction command disables its own button; the focus stays there, so
    Space does nothing and Enter goes to the default button, Exit. Neither may
    run Delete Files, the next button."""
    steps = (
        ("Create Transaction", ["create_txn"], ["File0000"]),
        ("Commit Transaction", ["create_txn", "create_file", "commit"], ["File0000", "File0001"]),
        ("Rollback Transaction", ["create_txn", "rename", "rollback"], ["File0000", "File0001"]),
    )
    a = with_a_file(s, "the transaction commands")
    for name, clicks, want in steps:
        if a is None:
            # The X server may hand the next copy's window the same id: the last one must be gone first.
            check(wait_for(lambda: not find_windows(s.env, CAPTION)), f"the last window is gone before {name}")
            a = s.start([])
            if not check(a is not None, f"the dialog appears again for {name}"):
                return
            a.tick(f"the dialog ticks before {name}")
        for c in clicks:
            a.click(c)
        wait_disk(s, want, f"the disk after {name}")
        before = a.settled(f"the views after {name}")
        a.key("space")
        after = a.tick(f"Space after {name} leaves the dialog running")
        check(abs(after["txn_view"] - before["txn_view"]) < EPS and
              abs(after["regular_view"] - before["regular_view"]) < EPS, f"Space after {name} deletes nothing")
        check(s.entries() == want, f"Space after {name} leaves the disk alone")
        a.key("Return")
        if not check(a.ended(), f"Enter after {name} goes to Exit, the default button"):
            a.proc.kill()
        check(s.entries() == want, f"Enter after {name} leaves the disk alone")
        a = None


def open_browser(a):
    a.click("browse")


def open_about(a):
    # A right click on the dialog's background opens the system menu; A is About's mnemonic.
    a.click("background", button="3")
    time.sleep(0.5)
    a.key("a")


def clicks_behind(s, title, opener):
    """A modal window keeps the keys while the dialog behind it is clicked, and
    the click runs nothing, then or later."""
    a = with_a_file(s, title)
    if a is None:
        return
    opener(a)
    if not check(wait_for(lambda: len(find_windows(s.env, title)) == 1), f"{title} opens"):
        a.proc.kill()
        return
    modal = find_windows(s.env, title)[0]
    check(wait_for(lambda: keyboard_window(s.env) == modal), f"{title} has the keyboard")
    a.click("delete")
    a.click("delete")
    a.tick(f"the dialog ticks under {title}")
    check(s.entries() == ["File0000"], f"a click on Delete Files behind {title} deletes nothing")
    check(wait_for(lambda: keyboard_window(s.env) == modal), f"{title} keeps the keyboard after the click")
    a.key("Escape")
    if not check(wait_for(lambda: not find_windows(s.env, title)), f"Escape closes {title}"):
        a.proc.kill()
        return
    # The focus is back where it was, on the button that opened the browser, or
    # on Create a File: Space there does what it did before, and deletes nothing.
    a.key("space")
    if opener is open_browser:
        again = wait_for(lambda: len(find_windows(s.env, title)) == 1)
        check(again, "Space afterwards opens the browser again")
        check(s.entries() == ["File0000"], "Space afterwards deletes nothing")
        if again:
            modal = find_windows(s.env, title)[0]
            check(wait_for(lambda: keyboard_window(s.env) == modal), "the browser opened again has the keyboard")
            a.key("Escape")
            if not check(wait_for(lambda: not find_windows(s.env, title)), "Escape closes it again"):
                a.proc.kill()
                return
    else:
        wait_disk(s, ["File0000", "File0001"], f"Space after {title} goes to Create a File, as before it")
    check(a.exit(), "Exit ends the process")


def start_wm(env):
    """Starts the window manager and waits until it has taken the screen."""
    wm = subprocess.Popen([WM, "--sm-disable"] if os.path.basename(WM) == "openbox" else [WM], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def running():
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                             text=True).stdout
        return "window id" in out

    check(wait_for(running, 15.0), f"the window manager {WM} runs")
    return wm


def main():
    for tool in ("Xvfb", "xdotool", "convert", "import", "xprop", "xwininfo") + ((WM,) if WM else ()):
        if not shutil.which(tool):
            print(f"missing {tool}; run scripts/setup", file=sys.stderr)
            return 1
    home, env = xsession.user_folders("varnel-desktop.")
    shots = os.environ.get("VARNEL_SHOTS") or os.path.join(home, "shots")
    os.makedirs(shots, exist_ok=True)

    xvfb = xsession.start_xvfb(env)
    # A file manager that records what it was asked to open, one line per start.
    fake = os.path.join(home, "bin")
    os.makedirs(fake)
    with open(os.path.join(fake, "xdg-open"), "w") as f:
        f.write('#!/bin/sh\nprintf "%s|%s\\n" "$#" "$1" >> "$HOME/opened.txt"\n')
    os.chmod(os.path.join(fake, "xdg-open"), 0o755)
    env["PATH"] = fake + os.pathsep + env.get("PATH", "")
    wm = None
    try:
        if WM:
            wm = start_wm(env)
        scenarios = (("one", one_copy), ("two", two_copies), ("edit", typing_into_the_folder_edit),
                     ("commands", one_key_after_each_command),
                     ("browser", lambda s: clicks_behind(s, BROWSER, open_browser)),
                     ("about", lambda s: clicks_behind(s, "About Varnel", open_about)))
        for name, scenario in scenarios:
            demo = os.path.join(home, "demo-" + name)
            os.makedirs(demo)
            r = subprocess.run([REG, "add", KEY, "/v", "FolderLocation", "/t", "REG_SZ", "/d", demo, "/f"],
                               env=env, capture_output=True, text=True)
            check(r.returncode == 0, f"reg add presets the demo folder {demo}")
            try:
                scenario(Session(env, shots, os.path.join(demo, "ZOZ Azev Folder")))
            except subprocess.CalledProcessError as e:
                # A window that vanished mid-step (a key that ended the program) ends
                # this scenario only; the others still run.
                check(False, f"scenario {name}: {' '.join(e.cmd[:2])} failed ({e.returncode})")
        print(f"screenshots in {shots}")
    finally:
        if wm:
            wm.terminate()
        subprocess.run(["pkill", "-P", str(os.getpid())], capture_output=True)
        xvfb.terminate()
        xvfb.wait()
        if not os.environ.get("VARNEL_SHOTS") and not failures:
            shutil.rmtree(home, ignore_errors=True)
    print(f"{passed[0]} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
