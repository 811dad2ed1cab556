"""Lookout's line of sight in QGIS Processing (see provider.py)."""


def classFactory(iface):
    from .plugin import LookoutPlugin
    return LookoutPlugin()
