"""The plugin: registers the Lookout Processing provider, in QGIS's window
and in qgis_process alike."""

from qgis.core import QgsApplication

from .provider import LookoutProvider


class LookoutPlugin:

    def __init__(self):
        self.provider = None

    def initProcessing(self):
        self.provider = LookoutProvider()
        QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):
        self.initProcessing()

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
