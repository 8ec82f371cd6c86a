"""The .deb unpacked into a scratch root and the zip into a scratch folder,
checked as files and run from there; the Windows program under Wine."""

import email
import email.policy
import gzip
import os
import re
import subprocess
import zipfile

import pytest

from conftest import REPO, WINE

HELP_FIRST_LINE = ("Vintrel v{}: Utility to send mail from CGIs to Caldra "
                   "Server via SMTP.")
X_MAILER = "<Vintrel.exe -- Caldra for CGIs version {}>"


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def run(command, env=None):
    completed = subprocess.run([str(part) for part in command],
                               stdin=subprocess.DEVNULL, capture_output=True,
                               env=env, timeout=120)
    assert completed.stderr == b"", completed.stderr.decode("latin-1")
    return completed.returncode, completed.stdout


def test_deb_control_names_version_and_computed_depends(deb, version):
    fields = subprocess.run(
        ["dpkg-deb", "-f", deb, "Package", "Architecture", "Depends",
         "Description"], check=True, capture_output=True, text=True).stdout
    assert deb.name == f"vintrel_{version}_amd64.deb"
    assert "Package: vintrel\n" in fields
    assert "Architecture: amd64\n" in fields
    # dpkg-shlibdeps gives the C library with the lowest version the binary
    # needs; a hand-written line would not know it.
    assert re.search(r"^Depends: .*\blibc6 \(>= [0-9.]+\)", fields, re.M), \
        fields
    # TLS opens libssl.so.3 at run time, out of dpkg-shlibdeps' sight.
    assert re.search(r"^Depends: .*\blibssl3\b", fields, re.M), fields
    # International domains: libidn2 is linked, and dpkg-shlibdeps finds it.
    assert re.search(r"^Depends: .*\blibidn2-0 \(>= [0-9.]+\)", fields,
                     re.M), fields
    summary, _, extended = fields.partition("Description: ")[2].partition("\n")
    assert "SMTP" in summary, "the synopsis says what the program is for"
    assert extended.startswith(" ") and "script" in extended, fields


def test_deb_installs_program_man_page_and_docs(deb_root, version):
    files = {str(p.relative_to(deb_root)) for p in deb_root.rglob("*")
             if not p.is_dir()}
    doc = "usr/share/doc/vintrel/"
    assert files == {"usr/bin/vintrel", "usr/share/man/man1/vintrel.1.gz",
                     doc + "README.md", doc + "copyright",
                     doc + "changelog.gz"}
    assert (deb_root / "usr/bin/vintrel").stat().st_mode & 0o777 == 0o755
    assert (deb_root / doc / "copyright").read_bytes() == \
        (REPO / "LICENSE").read_bytes()
    assert (deb_root / doc / "README.md").read_bytes() == \
        (REPO / "README.md").read_bytes()
    man = gzip.decompress(
        (deb_root / "usr/share/man/man1/vintrel.1.gz").read_bytes()).decode()
    assert man.startswith(".TH VINTREL 1 ")
    assert f'"Vintrel {version}"' in man.splitlines()[0], "man page version"
    changelog = gzip.decompress(
        (deb_root / doc / "changelog.gz").read_bytes()).decode()
    assert changelog.startswith(f"vintrel ({version}) "), \
        "the newest changelog entry is not the packaged version"


def test_lintian_finds_no_errors(deb):
    completed = subprocess.run(["lintian", "--fail-on", "error", deb],
                               capture_output=True, text=True)
    assert completed.returncode == 0, completed.stdout + completed.stderr


def test_lintian_finds_no_hardening_gaps(deb):
    """Fortified calls, a stack protector, read-only relocations bound at
    start: lintian names each one missing with a hardening- tag."""
    completed = subprocess.run(
        ["lintian", "--pedantic", "--display-info", deb],
        capture_output=True, text=True)
    gaps = [line for line in completed.stdout.splitlines()
            if "hardening-" in line]
    assert gaps == [], completed.stdout


def test_make_install_folders_are_0755_under_any_umask(tmp_path):
    prefix = tmp_path / "prefix"
    completed = subprocess.run(
        ["cmake", "--install", os.environ.get("VINTREL_BUILD", REPO / "build"),
         "--prefix", prefix],
        capture_output=True, text=True, preexec_fn=lambda: os.umask(0))
    assert completed.returncode == 0, completed.stdout + completed.stderr
    folders = [prefix] + [p for p in prefix.rglob("*") if p.is_dir()]
    assert len(folders) > 3, folders
    for folder in folders:
        assert folder.stat().st_mode & 0o7777 == 0o755, folder


def test_installed_program_helps_installs_defaults_and_sends(
        deb_root, version, smtp_sink, tmp_path):
    program = deb_root / "usr/bin/vintrel"
    env = {"PATH": "/usr/bin:/bin",
           "VINTREL_REGISTRY": str(tmp_path / "registry"),
           "TMPDIR": str(tmp_path)}
    code, out = run([program, "-h"], env)
    assert code == 1
    assert out.decode().splitlines()[0] == HELP_FIRST_LINE.format(version)

    code, out = run([program, "-install", smtp_sink.address,
                     "admin@example.org"], env)
    assert code == 0, out
    body = tmp_path / "body.txt"
    body.write_bytes(b"Sent by the installed program.\n")
    code, out = run([program, body, "-t", "ops@example.org", "-s", "Installed",
                     "-q"], env)
    assert (code, out) == (0, b"")

    envelope = smtp_sink.wait_for(1)[0]
    assert envelope.mail_from == "admin@example.org"
    assert envelope.rcpt_tos == ["ops@example.org"]
    message = email.message_from_bytes(envelope.content,
                                       policy=email.policy.compat32)
    assert message["Subject"] == "Installed"
    assert message["X-Mailer"] == X_MAILER.format(version)
    assert message.get_payload() == "Sent by the installed program.\r\n"


def unzipped(zip_path, tmp_path):
    with zipfile.ZipFile(zip_path) as archive:
        assert archive.testzip() is None, "a member fails its CRC"
        archive.extractall(tmp_path)
        names = set(archive.namelist())
    return names, tmp_path / zip_path.stem


def test_zip_holds_program_and_windows_texts(zip_path, version, tmp_path):
    assert zip_path.name == f"vintrel-{version}-win64.zip"
    names, folder = unzipped(zip_path, tmp_path)
    top = f"vintrel-{version}-win64/"
    assert names == {top + name for name in
                     ("vintrel.exe", "README.txt", "vintrel.txt",
                      "LICENSE.txt")}
    assert (folder / "vintrel.exe").read_bytes()[:2] == b"MZ"
    for name in ("README.txt", "vintrel.txt", "LICENSE.txt"):
        data = (folder / name).read_bytes()
        assert b"\n" not in data.replace(b"\r\n", b""), f"{name}: bare LF"
    assert (folder / "LICENSE.txt").read_bytes() == \
        crlf((REPO / "LICENSE").read_bytes())
    assert (folder / "README.txt").read_bytes() == \
        crlf((REPO / "README.md").read_bytes())
    manual = (folder / "vintrel.txt").read_bytes()
    # Overstriking (backspaces) or terminal escapes would show as garbage.
    assert re.search(rb"[\x08\x1b]", manual) is None, "not plain text"
    assert manual.startswith(b"VINTREL(1)")
    assert b"NAME\r\n       vintrel - send one mail message" in manual
    assert f"Vintrel {version}".encode() in manual, "man page version"


@pytest.mark.skipif(not WINE, reason="VINTREL_WINE not set")
def test_zipped_program_runs_under_wine_and_helps_as_on_linux(
        zip_path, deb_root, tmp_path):
    _, folder = unzipped(zip_path, tmp_path)
    code, windows_help = run(WINE + [folder / "vintrel.exe", "-h"])
    assert code == 1
    _, linux_help = run([deb_root / "usr/bin/vintrel", "-h"])
    assert windows_help.replace(b"\r\n", b"\n") == linux_help
