"""Makes the helper modules of this folder (zipcraft, minidocx) importable under
pytest's importlib import mode."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
