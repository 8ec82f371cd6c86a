"""The Windows program ships as one .exe: whatever it imports must be part
of Windows itself, TLS included (Schannel and the certificate store), never
a DLL of the compiler's runtime or a TLS library of its own."""

import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import COMMAND, PLATFORM

# The system DLLs the program may use.
SYSTEM_DLLS = {"advapi32.dll", "crypt32.dll", "kernel32.dll", "msvcrt.dll",
               "secur32.dll", "user32.dll", "ws2_32.dll"}
OBJDUMP = "x86_64-w64-mingw32-objdump"


@pytest.mark.skipif(PLATFORM != "windows", reason="the Windows build's .exe")
def test_program_imports_only_system_dlls():
    program = Path(next(part for part in COMMAND if part.endswith(".exe")))
    assert shutil.which(OBJDUMP), f"{OBJDUMP} (mingw-w64) is needed"
    headers = subprocess.run([OBJDUMP, "-p", str(program)], check=True,
                             capture_output=True, text=True).stdout
    imported = {line.split("DLL Name:")[1].strip().lower()
                for line in headers.splitlines() if "DLL Name:" in line}
    assert imported <= SYSTEM_DLLS, imported - SYSTEM_DLLS
    # The certificate checks come from the system (Schannel itself, in
    # secur32.dll, is loaded from the system folder when TLS starts).
    assert "crypt32.dll" in imported, imported
