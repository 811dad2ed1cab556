"""The style of each result mode, made from the result's own cells: a
colour ramp over the middle 96 % of the angles, heights and elevations
(as lookout-ws render spans its ramp), a class per count, visible and
hidden for the yes/no maps, a class per combination of observers (of
the first band), and a ramp over the shares 0 to 1 of the index.
The style is saved beside the file (OUT.qml, which QGIS loads with the
file wherever it is opened) and applied to the layer Processing loads;
the intervisibility lines are drawn by how many of the two see the
other."""

import os

import numpy as np
from qgis.core import (QgsCategorizedSymbolRenderer, QgsColorRampShader, QgsGradientColorRamp,
                       QgsGradientStop, QgsLineSymbol, QgsPalettedRasterRenderer,
                       QgsProcessingLayerPostProcessorInterface, QgsRasterLayer,
                       QgsRasterShader, QgsRendererCategory, QgsSingleBandPseudoColorRenderer)
from qgis.PyQt.QtCore import Qt
from qgis.PyQt.QtGui import QColor

from .common import _

NULL_CELL = np.iinfo(np.int32).min
# Perceptually uniform, readable in grey and by most colour-blind readers.
VIRIDIS = ["#440154", "#3b528b", "#21918c", "#5ec962", "#fde725"]
# Light where a little is needed, dark where much is.
HEIGHTS = ["#ffffcc", "#fed976", "#fd8d3c", "#e31a1c", "#800026"]
VISIBLE = QColor("#1a9850")
HIDDEN = QColor(90, 90, 90, 110)
# Distinct colours for combinations of observers, repeated past the last.
QUALITATIVE = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
               "#bcbd22", "#17becf", "#393b79", "#637939", "#8c6d31", "#843c39", "#7b4173"]
# A legend of more classes is none: more counts are drawn on a ramp, more
# combinations of observers as seen or not.
MOST_CLASSES = 256


def _ramp(colours):
    stops = [QgsGradientStop(i / (len(colours) - 1), QColor(c))
             for i, c in enumerate(colours[1:-1], 1)]
    return QgsGradientColorRamp(QColor(colours[0]), QColor(colours[-1]), False, stops)


def _pseudocolour(layer, low, high, colours, discrete_values=None):
    ramp_shader = QgsColorRampShader(low, high)
    ramp = _ramp(colours)
    if discrete_values is not None:
        ramp_shader.setColorRampType(QgsColorRampShader.Exact)
        span = max(1, len(discrete_values) - 1)
        items = [QgsColorRampShader.ColorRampItem(v, colour, label) for v, colour, label in
                 ((v, ramp.color(i / span) if v else HIDDEN, str(int(v)))
                  for i, v in enumerate(discrete_values))]
    else:
        ramp_shader.setColorRampType(QgsColorRampShader.Interpolated)
        items = [QgsColorRampShader.ColorRampItem(low + (high - low) * i / 4, ramp.color(i / 4),
                                                  "%.6g" % (low + (high - low) * i / 4))
                 for i in range(5)]
    ramp_shader.setSourceColorRamp(ramp)
    ramp_shader.setColorRampItemList(items)
    shader = QgsRasterShader()
    shader.setRasterShaderFunction(ramp_shader)
    renderer = QgsSingleBandPseudoColorRenderer(layer.dataProvider(), 1, shader)
    renderer.setClassificationMin(low)
    renderer.setClassificationMax(high)
    return renderer


def _paletted(layer, classes):
    return QgsPalettedRasterRenderer(
        layer.dataProvider(), 1,
        [QgsPalettedRasterRenderer.Class(value, colour, label) for value, colour, label in classes])


def _seen_or_not(layer):
    """Seen by no observer, or by some: for combinations too many to list."""
    ramp_shader = QgsColorRampShader(0, 1)
    ramp_shader.setColorRampType(QgsColorRampShader.Discrete)
    ramp_shader.setColorRampItemList([
        QgsColorRampShader.ColorRampItem(0, HIDDEN, _("none")),
        QgsColorRampShader.ColorRampItem(float("inf"), VISIBLE, _("at least one"))])
    shader = QgsRasterShader()
    shader.setRasterShaderFunction(ramp_shader)
    return QgsSingleBandPseudoColorRenderer(layer.dataProvider(), 1, shader)


def _middle(values):
    """The middle 96 % of the values, as lookout-ws render spans its ramp."""
    if values.size == 0:
        return 0.0, 1.0
    low, high = (float(v) for v in np.percentile(values, [2, 98]))
    return (low, high) if high > low else (low, low + 1.0)


def _yes_no():
    return [(0, HIDDEN, _("hidden")), (1, VISIBLE, _("visible"))]


def renderer_for(layer, mode, cells, names=()):
    """The renderer of a result of that mode (angle, binary, height, dem,
    count, any, observers, index) holding cells; names: the observers, bit
    by bit, of an observers map (of its first band)."""
    if mode in ("binary", "any"):
        return _paletted(layer, _yes_no())
    if mode == "angle":
        # The observer's 180 would stretch the ramp over nothing.
        return _pseudocolour(layer, *_middle(cells[np.isfinite(cells) & (cells != 180)]),
                             VIRIDIS)
    if mode == "index":
        # Shares, comparable from map to map.
        return _pseudocolour(layer, 0.0, 1.0, VIRIDIS)
    if mode in ("height", "dem"):
        return _pseudocolour(layer, *_middle(cells[np.isfinite(cells)]),
                             HEIGHTS if mode == "height" else VIRIDIS)
    held = cells[cells != NULL_CELL]
    if mode == "count":
        most = int(held.max()) if held.size else 1
        classes = list(range(most + 1)) if most < MOST_CLASSES else None
        return _pseudocolour(layer, 0, max(1, most), VIRIDIS, classes)
    values = np.unique(held)
    if values.size > MOST_CLASSES:
        return _seen_or_not(layer)
    classes = []
    for n, value in enumerate(int(v) for v in values):
        seen_by = [name for bit, name in enumerate(names) if value >> bit & 1]
        colour = QColor(QUALITATIVE[(n - 1) % len(QUALITATIVE)]) if value else HIDDEN
        classes.append((value, colour, ", ".join(seen_by) if seen_by else _("none")))
    return _paletted(layer, classes)


def style_file(path):
    """Where QGIS looks for a file's own style."""
    return os.path.splitext(path)[0] + ".qml"


def save_style(path, mode, cells, names=()):
    """Saves the style of the result at path beside it; returns the style
    file, or None (with why) when the file cannot be opened as a layer."""
    layer = QgsRasterLayer(path, "result", "gdal", QgsRasterLayer.LayerOptions(False))
    if not layer.isValid():
        return None, _("QGIS cannot open %s") % path
    layer.setRenderer(renderer_for(layer, mode, cells, names))
    qml = style_file(path)
    message, saved = layer.saveNamedStyle(qml)
    return (qml, None) if saved else (None, message)


class StyleLoaded(QgsProcessingLayerPostProcessorInterface):
    """Styles the layer Processing loads, whatever style Processing's
    settings would give it: style(layer) does."""

    def __init__(self, style):
        super().__init__()
        self.style = style

    def postProcessLayer(self, layer, context, feedback):
        self.style(layer)
        layer.triggerRepaint()


# Processing keeps no Python reference to a post-processor, and the
# algorithm it ran in may be gone when it loads the layer: one per output
# lives here.
_processors = {}


def _when_loaded(context, output, style):
    if context.willLoadLayerOnCompletion(output):
        _processors[output] = StyleLoaded(style)
        context.layerToLoadOnCompletionDetails(output).setPostProcessor(_processors[output])


def apply_style(context, feedback, path, mode, cells, names=()):
    """The style of a result: saved beside it, and set for the layer
    Processing loads when it loads one."""
    qml, why = save_style(path, mode, cells, names)
    if qml is None:
        feedback.pushWarning(_("The result has no style: %s") % why)
        return
    _when_loaded(context, path, lambda layer: layer.loadNamedStyle(qml))


def _pairs_renderer():
    """The pairs by how many of the two see the other."""
    classes = [(2, "#1a9850", Qt.SolidLine, 0.8, _("each sees the other")),
               (1, "#fc8d59", Qt.DashLine, 0.6, _("one sees the other")),
               (0, "#969696", Qt.DotLine, 0.3, _("neither sees the other"))]
    categories = []
    for value, colour, pen, width, label in classes:
        symbol = QgsLineSymbol.createSimple({"line_color": colour, "line_width": str(width),
                                             "line_width_unit": "MM"})
        symbol.symbolLayer(0).setPenStyle(pen)
        categories.append(QgsRendererCategory(value, symbol, label))
    return QgsCategorizedSymbolRenderer('"a_sees_b" + "b_sees_a"', categories)


def style_pairs(context, sink_id):
    """The intervisibility lines, styled as Processing loads them."""
    _when_loaded(context, sink_id, lambda layer: layer.setRenderer(_pairs_renderer()))
