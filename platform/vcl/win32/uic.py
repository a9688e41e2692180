#!/usr/bin/env python3
"""Makes the Windows class library's ui_<name>.h from a Qt Designer .ui description.

The header declares Ui::<class> with a setupUi(form) that builds the same window as Qt's
uic does on Linux: the same controls in the same order, with the same geometry, texts,
settings, tab order and event wiring. Anything in the description that it does not know
is an error, so that nothing of the window is dropped without a word.

usage: uic.py main.ui ui_main.h
"""

import sys
import xml.etree.ElementTree as ElementTree

KNOWN_CLASSES = {"TForm", "TLabel", "TButton", "TTrackBar", "TTimer", "TOpenDialog"}

# Only the Qt build has a use for these: the accessibility tree and Qt's focus policy (the
# system's track bar takes the focus by itself).
QT_ONLY = {"accessibleName", "accessibleDescription", "focusPolicy"}

ALIGNMENTS = {
    "Qt::AlignLeft": "setAlignment(taLeftJustify)",
    "Qt::AlignRight": "setAlignment(taRightJustify)",
    "Qt::AlignHCenter": "setAlignment(taCenter)",
    "Qt::AlignTop": "setLayout(tlTop)",
    "Qt::AlignVCenter": "setLayout(tlCenter)",
    "Qt::AlignBottom": "setLayout(tlBottom)",
}


class UiError(Exception):
    pass


def wide(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return 'L"' + escaped + '"'


def value_of(prop):
    """The C++ expression of a property's value."""
    (element,) = list(prop)
    if element.tag == "string":
        return wide(element.text or "")
    if element.tag == "number":
        return str(int(element.text))
    if element.tag == "bool":
        return "true" if element.text == "true" else "false"
    if element.tag in ("enum", "set"):
        return " | ".join(part.strip() for part in element.text.split("|"))
    raise UiError(f"property {prop.get('name')}: values of kind <{element.tag}> are not known")


def rect_of(prop):
    rect = prop.find("rect")
    return [int(rect.find(edge).text) for edge in ("x", "y", "width", "height")]


def property_calls(name, cls, prop, top_level):
    """The calls that apply one property of a widget."""
    key = prop.get("name")
    if key in QT_ONLY:
        return []
    if key == "geometry":
        x, y, width, height = rect_of(prop)
        if top_level:
            # The system chooses where the window goes; the size is kept.
            return [f"{name}->SetClientSize({width}, {height});"]
        return [f"{name}->SetBounds({x}, {y}, {width}, {height});"]
    if key in ("text", "windowTitle"):
        return [f"{name}->setCaption({value_of(prop)});"]
    if key == "font":
        font = prop.find("font")
        family = font.find("family").text
        points = int(font.find("pointsize").text)
        # Points at 96 dots per inch, as the character height in pixels.
        height = -round(points * 96 / 72)
        return [f"{name}->SetFont({wide(family)}, {height});"]
    if key == "alignment":
        calls = []
        for flag in prop.find("set").text.split("|"):
            flag = flag.strip()
            if flag not in ALIGNMENTS:
                raise UiError(f"{name}: alignment {flag} is not known")
            calls.append(f"{name}->{ALIGNMENTS[flag]};")
        return calls
    if key[:1].isupper():
        # The class library's own properties, each with its setter.
        return [f"{name}->set{key}({value_of(prop)});"]
    raise UiError(f"{name} ({cls}): property {key} is not known")


def generate(ui):
    root = ElementTree.parse(ui).getroot()
    form_class = root.find("class").text
    form = root.find("widget")
    form_name = form.get("name")
    if form.get("class") != "TForm":
        raise UiError(f"the top-level widget is a {form.get('class')}, not a TForm")

    members = []
    body = []
    for prop in form.findall("property"):
        body += property_calls(form_name, "TForm", prop, top_level=True)

    for widget in form.findall("widget"):
        cls, name = widget.get("class"), widget.get("name")
        if cls not in KNOWN_CLASSES:
            raise UiError(f"{name}: class {cls} is not known")
        if widget.find("widget") is not None:
            raise UiError(f"{name}: widgets inside widgets are not known")
        members.append(f"    {cls}* {name} = nullptr;")
        body.append(f"{name} = {form_name}->template Add<{cls}>({wide(name)});")
        for prop in widget.findall("property"):
            body += property_calls(name, cls, prop, top_level=False)

    names = {form_name} | {w.get("name") for w in form.findall("widget")}
    tabstops = [t.text for t in root.findall("tabstops/tabstop")]
    for stop in tabstops:
        if stop not in names:
            raise UiError(f"tab stop {stop} is no widget")
    if tabstops:
        body.append(f"{form_name}->SetTabOrder({{{', '.join(tabstops)}}});")

    for connection in root.findall("connections/connection"):
        sender = connection.find("sender").text
        receiver = connection.find("receiver").text
        signal = connection.find("signal").text
        slot = connection.find("slot").text
        if receiver != form_name:
            raise UiError(f"{slot}: handlers are methods of the form, not of {receiver}")
        if sender not in names:
            raise UiError(f"{signal}: sender {sender} is no widget")
        event, _, arguments = signal.partition("(")
        handler, _, slot_arguments = slot.partition("(")
        if arguments != "TObject*)" or slot_arguments != "TObject*)":
            raise UiError(f"{sender}.{event}: events and handlers take the sender, TObject*")
        body.append(
            f"{sender}->{event} = [{form_name}](TObject* Sender) {{ {form_name}->{handler}(Sender); }};"
        )

    lines = [
        f"// Made from {ui.rsplit('/', 1)[-1]} by platform/vcl/win32/uic.py. Do not edit.",
        "#pragma once",
        "",
        '#include "platform/vcl/vcl.h"',
        "",
        "namespace Ui {",
        "",
        f"class {form_class} {{",
        "public:",
        *members,
        "",
        "    template <class Form>",
        f"    void setupUi(Form* {form_name})",
        "    {",
        *("        " + line for line in body),
        "    }",
        "};",
        "",
        "} // namespace Ui",
        "",
    ]
    return "\n".join(lines)


def main(arguments):
    if len(arguments) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    try:
        header = generate(arguments[1])
    except (UiError, AttributeError, ValueError) as error:
        sys.exit(f"{arguments[1]}: {error}")
    with open(arguments[2], "w", encoding="utf-8") as out:
        out.write(header)


if __name__ == "__main__":
    main(sys.argv)
