# The app as assistive technology sees it: the application is listed under
# its program name and shows its first screen (a fresh user: the privacy notice).
# Usage: atspi_loading.py APP
import subprocess
import sys

from gi.repository import Gio

# dogtail gives up unless accessibility is on; the test's settings are in memory.
Gio.Settings.new("org.gnome.desktop.interface").set_boolean("toolkit-accessibility", True)
from dogtail import config  # noqa: E402

config.searchCutoffCount = 40
config.logDebugToFile = False
from dogtail import tree  # noqa: E402

app = subprocess.Popen([sys.argv[1]])
try:
    label = tree.root.application("com.tembrinvpn.app").child(name="I UNDERSTAND", roleName="push button")
    sys.exit(0 if label.showing else 1)
finally:
    app.terminate()
    app.wait()
