"""Loads DXF files with ezdxf and audits them.

Usage: dxf_audit.py FILE...
Prints one line per error found and exits with status 1 when any file cannot
be loaded or its audit reports an error, 2 when ezdxf is not installed.
"""
import sys

try:
    import ezdxf
except ImportError:
    print("ezdxf is not installed (Debian package python3-ezdxf)")
    sys.exit(2)


def audit(path):
    try:
        doc = ezdxf.readfile(path)
    except Exception as exc:  # a structure error or an unreadable file
        print(f"{path}: cannot load: {exc}")
        return False
    auditor = doc.audit()
    for error in auditor.errors:
        print(f"{path}: audit error {error.code}: {error.message}")
    return not auditor.has_errors


def main(paths):
    ok = True
    for path in paths:
        ok = audit(path) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
