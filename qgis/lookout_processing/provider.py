"""The Lookout Processing provider: Viewshed, Many observers and Picture,
when the lookout package can be imported (else none, and the log says
why)."""

import os

from qgis.core import Qgis, QgsMessageLog, QgsProcessingProvider
from qgis.PyQt.QtGui import QIcon

from .common import PLUGIN_DIR, _, import_lookout


class LookoutProvider(QgsProcessingProvider):

    def id(self):
        return "lookout"

    def name(self):
        return "Lookout"

    def longName(self):
        lookout, _why = import_lookout()
        version = getattr(lookout, "__version__", None)
        return "Lookout %s" % version if version else "Lookout"

    def icon(self):
        return QIcon(os.path.join(PLUGIN_DIR, "icon.svg"))

    def loadAlgorithms(self):
        lookout, why = import_lookout()
        if lookout is None:
            QgsMessageLog.logMessage(
                _("The Lookout algorithms need the Python package lookout, which cannot be "
                  "imported (%s): install it, or put the directory that holds it on "
                  "PYTHONPATH before QGIS starts") % why, "Lookout", Qgis.Critical)
            return
        # Imported here: they build their parameters from the package's tables.
        from .many_observers import ManyObserversAlgorithm
        from .picture import PictureAlgorithm
        from .viewshed import ViewshedAlgorithm
        for algorithm in (ViewshedAlgorithm, ManyObserversAlgorithm, PictureAlgorithm):
            self.addAlgorithm(algorithm(lookout))
