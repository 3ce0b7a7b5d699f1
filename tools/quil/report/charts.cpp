/*
 * Builds the two fixed pieces of markup that give the charts their look: a style sheet for the
 * classes the SVG code puts on its shapes, and a legend for the question chart. Both take their
 * colours from the same constants, so a changed colour reaches points, bands and legend together.
 */
#include "tools/quil/report/charts.h"

namespace quil::cli::report {

std::string ChartStyle() {
    // The constants are plain char pointers, and two pointers can't be joined with +; the
    // std::string copies make the concatenation below work.
    const std::string blue = kChartBlue, warn = kChartVermillion, edge = kChartBandEdge,
                      band = kChartBandFill;
    // The flagged rule names two classes, so it outranks the plain dot rule and turns the filled
    // point hollow. In print the grid falls to one column and a chart isn't split across pages.
    return "<style>\n"
           ".chart .bar { fill: " +
           blue +
           "; }\n"
           ".chart .dot { fill: " +
           blue + "; fill-opacity: 1; stroke: #fff; stroke-width: 1; }\n" +
           ".chart .dot.flagged { fill: #fff; stroke: " + warn +
           "; stroke-width: 2.5; }\n"
           ".chart .band { fill: " +
           band + "; stroke: " + edge +
           "; stroke-width: 1.2; stroke-dasharray: 5 3; }\n"
           ".chart .dotlabel, .chart .axis { font-size: 11px; }\n"
           ".chart .axisline { stroke: #5b6b7c; }\n"
           ".legend { display: flex; flex-wrap: wrap; gap: 4px 16px; font-size: 13px; "
           "margin: 6px 0 0; padding: 0; list-style: none; }\n"
           ".legend svg { vertical-align: -3px; margin-right: 4px; }\n"
           ".charts.groups { grid-template-columns: repeat(auto-fill, minmax(420px, 1fr)); }\n"
           "@media print {\n"
           "  .charts, .charts.groups { grid-template-columns: 1fr; }\n"
           "  .chart { max-width: 640px; }\n"
           "  .charts > div { break-inside: avoid; page-break-inside: avoid; }\n"
           "  .legend { font-size: 9pt; }\n"
           "}\n"
           "</style>\n";
}

std::string ItemChartLegend() {
    const std::string blue = kChartBlue, warn = kChartVermillion, edge = kChartBandEdge,
                      band = kChartBandFill;
    // The swatches carry their colours as attributes and need no chart class. The hollow circle
    // reaches 4.5 + 1.25 = 5.75 px from its centre, inside the 14 px box. The limits 0.95, 0.25
    // and 0.2 are plain text here and must change together with the bands in ItemChartSvg.
    return "<ul class=\"legend\" id=\"item-legend\">"
           "<li><svg width=\"14\" height=\"14\" aria-hidden=\"true\"><circle cx=\"7\" cy=\"7\" "
           "r=\"5\" fill=\"" +
           blue +
           "\"/></svg>question without a flag</li>"
           "<li><svg width=\"14\" height=\"14\" aria-hidden=\"true\"><circle cx=\"7\" cy=\"7\" "
           "r=\"4.5\" fill=\"#fff\" stroke=\"" +
           warn +
           "\" stroke-width=\"2.5\"/></svg>flagged question (hollow): see its notes</li>"
           "<li><svg width=\"22\" height=\"14\" aria-hidden=\"true\"><rect x=\"1\" y=\"1\" "
           "width=\"20\" height=\"12\" fill=\"" +
           band + "\" stroke=\"" + edge +
           "\" stroke-dasharray=\"5 3\"/></svg>band: too easy (right of 0.95), very hard (left "
           "of 0.25) or weak discrimination (below 0.2)</li></ul>";
}

}  // namespace quil::cli::report
