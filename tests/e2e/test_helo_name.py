"""The name said in HELO: -hostname as given; else the host name when it
holds a dot, its fully qualified name from the resolver when it has none,
and the address literal of the connection's local end when the resolver
has no such name either (a strict server refuses a bare "web01")."""

import socket
import subprocess

import pytest

from conftest import PLATFORM, program_path
from scripted_server import ScriptedServer

SENDER = "me@example.org"


@pytest.fixture
def server():
    started = ScriptedServer().start()
    yield started
    started.stop()


def send(vintrel, server, body, *args, wrapper=()):
    result = vintrel.run(body, "-t", "a@example.org", "-server",
                         server.address, "-f", SENDER, *args,
                         wrapper=wrapper)
    assert result.code == 0, result
    assert server.client_closed.wait(5)
    return server.commands[0]


@pytest.fixture
def body(tmp_path):
    path = tmp_path / "body.txt"
    path.write_bytes(b"hello\n")
    return program_path(path)


def resolver_name(name):
    """The first name with a dot the resolver gives for `name`: its
    official name, then its aliases; None when there is none."""
    try:
        official, aliases, _ = socket.gethostbyname_ex(name)
    except OSError:
        return None
    return next((n for n in [official] + aliases if "." in n), None)


def test_own_host_name_as_the_resolver_qualifies_it(vintrel, server, body):
    helo = send(vintrel, server, body)
    name = socket.gethostname()
    if "." not in name:
        name = resolver_name(name) or f"[{server.peers[0]}]"
    assert helo == f"HELO {name}"


def test_hostname_option_is_said_as_given(vintrel, server, body):
    # A bare name given on purpose is the caller's choice.
    assert send(vintrel, server, body, "-hostname", "web01") == "HELO web01"


def namespaces_work():
    """True when this process may run a program with a host name and an
    /etc/hosts of its own (root, with UTS and mount namespaces)."""
    try:
        return subprocess.run(["unshare", "-um", "true"], capture_output=True,
                              timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


# Runs the rest of its arguments with host name $2 and /etc/hosts from the
# file $1, in namespaces of their own: nothing outside sees either.
IN_OWN_HOST = ["unshare", "-um", "sh", "-c",
               'mount --bind "$1" /etc/hosts && hostname "$2" && shift 2 '
               '&& exec "$@"', "sh"]

# Each row: the machine's host name, the lines of its /etc/hosts beside
# localhost, the HELO name, what it catches.
HOST_ROWS = [
    ("web01", "127.0.0.1 web01.example.test web01", "web01.example.test",
     "a bare host name said although the resolver qualifies it"),
    ("web02", "127.0.0.1 web02 web02.example.test", "web02.example.test",
     "a qualified alias of the resolver passed over"),
    ("web03", "", "[127.0.0.1]",
     "a bare host name said when only the address literal is valid"),
    ("mail.example.test", "", "mail.example.test",
     "a name with a dot replaced"),
]


@pytest.mark.skipif(PLATFORM != "linux",
                    reason="host names and /etc/hosts of the test's own "
                    "choosing need Linux namespaces")
@pytest.mark.parametrize("host,hosts,said,catches", HOST_ROWS,
                         ids=[r[3] for r in HOST_ROWS])
def test_machine_name_is_qualified(vintrel, server, body, tmp_path, host,
                                   hosts, said, catches):
    if not namespaces_work():
        pytest.skip("no UTS and mount namespaces here (needs root)")
    hosts_file = tmp_path / "hosts"
    hosts_file.write_text(f"127.0.0.1 localhost\n{hosts}\n")
    helo = send(vintrel, server, body,
                wrapper=IN_OWN_HOST + [str(hosts_file), host])
    assert helo == f"HELO {said}", catches
