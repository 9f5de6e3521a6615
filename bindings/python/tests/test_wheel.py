"""The wheel scripts/wheel.sh builds: it carries the library, installs with pip into a
fresh virtual environment, and the installed package runs on its own copy of the
library with nothing pointing at the checkout. The Windows wheel cannot run here; its
contents are checked."""
import email.parser
import re
import shutil
import struct
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import pytest

import kavrix
from conftest import make_venv, run_installed_package

ROOT = Path(__file__).resolve().parents[3]
SCRIPT = ROOT / "scripts" / "wheel.sh"
BUILDER = "/usr/bin/python3"  # the script builds with the system's Python and its Debian modules


def _builder_ready():
    if sys.platform == "win32" or not Path(BUILDER).exists():
        return False
    return subprocess.run([BUILDER, "-c", "import build, wheel, setuptools"], capture_output=True).returncode == 0


pytestmark = pytest.mark.skipif(not _builder_ready(),
                                reason="python3-build (with python3-wheel and python3-setuptools) is missing")


def _wheel_sh(*args):
    return subprocess.run(["bash", str(SCRIPT), *map(str, args)], capture_output=True, text=True, timeout=600)


@pytest.fixture(scope="module")
def linux_wheel(tmp_path_factory):
    """A build folder holding the library the suite runs on, and the wheel built from it."""
    from kavrix import _api
    kavrix.devices()
    build = tmp_path_factory.mktemp("build")
    (build / "library").mkdir()
    shutil.copy(_api.lib._lib._name, build / "library" / "libkavrix.so")
    if _record_library():
        (build / "recording").mkdir()
        shutil.copy(_record_library(), build / "recording" / "libkavrix_record.so")
    r = _wheel_sh(build)
    assert r.returncode == 0, r.stdout + r.stderr
    wheel = Path(r.stdout.strip().splitlines()[-1])
    assert wheel.parent == build / "wheel"
    return wheel


def _record_library():
    """The recording library the suite runs on, or None where it is not built."""
    from kavrix import _record_lib
    try:
        return _record_lib.lib()._name
    except kavrix.LibraryNotFound:
        return None


def _contents(wheel):
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        info = f"kavrix-{kavrix.__version__}.dist-info/"
        metadata = email.parser.Parser().parsestr(z.read(info + "METADATA").decode())
        tags = email.parser.Parser().parsestr(z.read(info + "WHEEL").decode()).get_all("Tag")
        files = {n: z.read(n) for n in names if n.startswith("kavrix/") and not n.endswith(".py")}
    return names, metadata, tags, files


def _platform():
    return re.sub(r"[-.]", "_", sysconfig.get_platform())


def test_the_linux_wheel_is_tagged_for_this_platform_and_carries_the_library(linux_wheel):
    tag = f"py3-none-{_platform()}"
    assert linux_wheel.name == f"kavrix-{kavrix.__version__}-{tag}.whl"
    names, metadata, tags, files = _contents(linux_wheel)
    assert tags == [tag]
    assert (metadata["Name"], metadata["Version"], metadata.get_all("Requires-Dist")) == \
        ("kavrix", kavrix.__version__, ["numpy"])
    assert sorted(files) == ["kavrix/libkavrix.so"] + (["kavrix/libkavrix_record.so"] if _record_library() else [])
    assert all(f[:4] == b"\x7fELF" for f in files.values())
    assert not [n for n in names if "/tests/" in n or n.startswith("tests/")]
    assert "kavrix/_digital_stream.py" in names and "kavrix/_watchdog.py" in names


def test_the_installed_wheel_runs_on_its_own_library(linux_wheel, tmp_path):
    venv = tmp_path / "venv"
    python = make_venv(venv, BUILDER)
    r = subprocess.run([str(python), "-m", "pip", "install", "--no-index", str(linux_wheel)],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr

    # From another folder, with nothing naming the checkout or a library.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    code = ("dev = kavrix.device(serial=0xA0C140)\n"
            "dev.adc_channels(0, 3)\n"
            "with dev.adc_continuous(hz=10000, buf_size=4096) as acq:\n"
            "    buffers = [acq.next(timeout=10) for _ in range(5)]\n"
            "print(len(buffers), all(len(b) > 0 and b.dtype.name == 'uint16' for b in buffers))\n")
    if _record_library():
        # save() runs on the recording library the wheel carries.
        code += ("with dev.adc_ring(hz=1000, channels=(0, 3)) as ring:\n"
                 "    ring.read(10, timeout=-5).save('r.h5')\n"
                 "print(open('r.h5', 'rb').read(4) == b'\\x89HDF')\n"
                 "from kavrix import _record_lib\n"
                 "print(_record_lib.lib()._name == str(__import__('pathlib').Path(kavrix.__file__).parent / "
                 "'libkavrix_record.so'))\n")
    lines = run_installed_package(python, venv, elsewhere, code)
    assert lines[0] == "5 True"  # five buffers of 16-bit samples came through the installed package
    if _record_library():
        assert lines[1:] == ["True", "True"]  # an .h5, written by the copy the wheel installed


def _pe(machine):
    """The smallest file that looks like a Windows DLL for `machine`."""
    head = bytearray(0x100)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x80)
    head[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", head, 0x84, machine)
    return bytes(head) + b"the rest of the library"


def _check_windows_wheel(dll, build):
    r = _wheel_sh("--windows", dll, build)
    assert r.returncode == 0, r.stdout + r.stderr
    wheel = Path(r.stdout.strip().splitlines()[-1])
    assert wheel.name == f"kavrix-{kavrix.__version__}-py3-none-win_amd64.whl"
    names, metadata, tags, files = _contents(wheel)
    assert tags == ["py3-none-win_amd64"]
    assert metadata.get_all("Requires-Dist") == ["numpy"]
    assert files == {"kavrix/KAVRIX.dll": dll.read_bytes()}  # as given, and no Linux library beside it


def test_the_windows_wheel_carries_the_dll_given(tmp_path):
    dll = tmp_path / "KAVRIX.dll"
    dll.write_bytes(_pe(0x8664))
    _check_windows_wheel(dll, tmp_path / "build")


def test_the_windows_wheel_of_the_cross_build(tmp_path):
    dll = ROOT / "build-windows" / "bin" / "KAVRIX.dll"
    if not dll.exists():
        pytest.skip("no cross-built KAVRIX.dll in build-windows/bin (scripts/cross-windows.sh)")
    _check_windows_wheel(dll, tmp_path / "build")


@pytest.mark.parametrize("content, why", [(_pe(0x014C), "32-bit"), (b"\x7fELF not a DLL", "ELF")],
                         ids=["32-bit", "not-a-dll"])
def test_a_library_that_is_not_a_64_bit_windows_dll_makes_no_wheel(tmp_path, content, why):
    dll = tmp_path / "KAVRIX.dll"
    dll.write_bytes(content)
    r = _wheel_sh("--windows", dll, tmp_path / "build")
    assert r.returncode != 0
    assert "is not a 64-bit (x86-64) Windows DLL" in r.stderr
    assert not list((tmp_path / "build").glob("wheel/*.whl"))


def _elf(machine):
    """The header of a 64-bit little-endian ELF file for `machine`."""
    head = bytearray(64)
    head[:6] = b"\x7fELF\x02\x01"
    struct.pack_into("<H", head, 18, machine)
    return bytes(head) + b"the rest of the library"


def test_a_cross_built_library_gets_its_own_machines_tag(tmp_path):
    # An aarch64 build (a Raspberry Pi's) wrapped on this machine is tagged for aarch64.
    (tmp_path / "build" / "library").mkdir(parents=True)
    library = tmp_path / "build" / "library" / "libkavrix.so"
    library.write_bytes(_elf(183))
    r = _wheel_sh(tmp_path / "build")
    assert r.returncode == 0, r.stdout + r.stderr
    wheel = Path(r.stdout.strip().splitlines()[-1])
    assert wheel.name == f"kavrix-{kavrix.__version__}-py3-none-linux_aarch64.whl"
    _, _, tags, files = _contents(wheel)
    assert tags == ["py3-none-linux_aarch64"]
    assert files == {"kavrix/libkavrix.so": library.read_bytes()}


@pytest.mark.parametrize("content, message", [(_elf(8), "ELF machine 8"), (b"MZ not ELF", "not an ELF shared library")],
                         ids=["unknown-machine", "not-elf"])
def test_a_library_without_a_platform_tag_makes_no_wheel(tmp_path, content, message):
    (tmp_path / "build" / "library").mkdir(parents=True)
    (tmp_path / "build" / "library" / "libkavrix.so").write_bytes(content)
    r = _wheel_sh(tmp_path / "build")
    assert r.returncode != 0
    assert message in r.stderr
    assert not list((tmp_path / "build").glob("wheel/*.whl"))


def test_without_a_built_library_the_script_says_how_to_build_it(tmp_path):
    r = _wheel_sh(tmp_path / "empty")
    assert r.returncode != 0
    assert "no library at" in r.stderr and "ninja" in r.stderr
