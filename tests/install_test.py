"""cmake --install puts the six programs, their manual pages and the examples where a Debian
package would, the pages and the changelog compressed, and each manual page renders without a
warning."""
import gzip
import pathlib
import subprocess
import sys
import tempfile

build, source = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
programs = ["tallyvane", "tallyvane-watch", "tallyvane-relay", "tallyvane-play", "tallyvane-bridge", "tallyvane-judge"]

with tempfile.TemporaryDirectory() as prefix:
    prefix = pathlib.Path(prefix)
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True, stdout=subprocess.DEVNULL)
    failures = []
    for program in programs:
        if not (prefix / "bin" / program).is_file():
            failures.append(f"bin/{program} missing")
        page = prefix / "share/man/man1" / f"{program}.1.gz"
        if not page.is_file():
            failures.append(f"{page} missing")
            continue
        checked = subprocess.run(["groff", "-ww", "-z", "-man"], input=gzip.decompress(page.read_bytes()),
                                 capture_output=True)
        if checked.returncode != 0 or checked.stderr:
            failures.append(f"{page.name}: {checked.stderr.decode().strip()}")
    examples = sorted(p.name for p in (source / "examples").glob("*.play"))
    installed = sorted(p.name for p in (prefix / "share/doc/tallyvane/examples").glob("*"))
    if not examples or installed != examples:
        failures.append(f"examples installed: {installed}, in the tree: {examples}")
    for document in ["feed-format.md", "state-datagram.schema.json", "copyright", "changelog.gz"]:
        if not (prefix / "share/doc/tallyvane" / document).is_file():
            failures.append(f"share/doc/tallyvane/{document} missing")
    print("\n".join(failures) or "installed as expected")
    sys.exit(1 if failures else 0)
