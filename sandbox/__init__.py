"""Local stand-in for the toolkit's web service.

Answers the two endpoints the module talks to (API-key verification and the DRC upload) on a
loopback address, so the demo, the tests and the benchmarks run the real network path offline.
Start it with ``python -m sandbox --host 127.0.0.1 --port 0``; see ``python -m sandbox --help``.
"""

from sandbox.service import DEMO_ACCOUNT, DEMO_KEY_VARIABLE, ServiceConfig, make_app

__all__ = ["DEMO_ACCOUNT", "DEMO_KEY_VARIABLE", "ServiceConfig", "make_app"]
