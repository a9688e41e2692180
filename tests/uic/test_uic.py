#!/usr/bin/python3
"""The Windows build's window generator: main.ui gives a setupUi that wires every event of the
description and keeps its tab order, and a description with anything the generator does not
know is refused with a message that names it, so nothing of the window is dropped."""

import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
UIC = os.path.join(ROOT, "platform", "vcl", "win32", "uic.py")
MAIN_UI = os.path.join(ROOT, "main.ui")

GOOD = """<ui version="4.0"><class>TForm1</class>
 <widget class="TForm" name="Form1">
  <property name="geometry"><rect><x>1</x><y>2</y><width>100</width><height>50</height></rect></property>
  {widgets}
 </widget>
 {extra}
</ui>"""


def generate(ui_text):
    with tempfile.TemporaryDirectory() as folder:
        ui = os.path.join(folder, "form.ui")
        header = os.path.join(folder, "ui_form.h")
        with open(ui, "w", encoding="utf-8") as out:
            out.write(ui_text)
        result = subprocess.run([sys.executable, UIC, ui, header], capture_output=True, text=True, timeout=30)
        if not os.path.exists(header):
            return result, None
        with open(header, encoding="utf-8") as made:
            return result, made.read()


class MainUi(unittest.TestCase):
    def test_every_connection_and_the_tab_order_are_in_setup(self):
        with open(MAIN_UI, encoding="utf-8") as f:
            result, header = generate(f.read())
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ElementTree.parse(MAIN_UI).getroot()
        for connection in root.findall("connections/connection"):
            sender = connection.find("sender").text
            event = connection.find("signal").text.split("(")[0]
            handler = connection.find("slot").text.split("(")[0]
            line = f"{sender}->{event} = [Form1](TObject* Sender) {{ Form1->{handler}(Sender); }};"
            self.assertEqual(header.count(line), 1, line)
        stops = ", ".join(t.text for t in root.findall("tabstops/tabstop"))
        self.assertIn(f"Form1->SetTabOrder({{{stops}}});", header)
        # Created in the description's order, the form's size without its stored place.
        created = [line.split(" = ")[0].strip() for line in header.splitlines() if "->template Add<" in line]
        self.assertEqual(created, [w.get("name") for w in root.find("widget").findall("widget")])
        self.assertIn("Form1->SetClientSize(328, 80);", header)
        self.assertIn('Form1->SetFont(L"ＭＳ Ｐゴシック", -12);', header)


class Refused(unittest.TestCase):
    CASES = [
        ("a class it does not know", '<widget class="QComboBox" name="Box"/>', "", "QComboBox"),
        ("a property it does not know",
         '<widget class="TButton" name="B"><property name="flat"><bool>true</bool></property></widget>', "", "flat"),
        ("an alignment it does not know",
         '<widget class="TLabel" name="L"><property name="alignment"><set>Qt::AlignJustify</set></property></widget>',
         "", "AlignJustify"),
        ("a value of a kind it does not know",
         '<widget class="TLabel" name="L"><property name="Caption"><color><red>1</red></color></property></widget>',
         "", "color"),
        ("a widget inside a widget",
         '<widget class="TButton" name="B"><widget class="TLabel" name="L"/></widget>', "", "inside"),
        ("a tab stop that is no widget", '<widget class="TButton" name="B"/>',
         "<tabstops><tabstop>Nothing</tabstop></tabstops>", "Nothing"),
        ("a handler on another object", '<widget class="TButton" name="B"/>',
         "<connections><connection><sender>B</sender><signal>OnClick(TObject*)</signal>"
         "<receiver>B</receiver><slot>Go(TObject*)</slot></connection></connections>", "Go"),
        ("a handler that does not take the sender", '<widget class="TButton" name="B"/>',
         "<connections><connection><sender>B</sender><signal>OnClick()</signal>"
         "<receiver>Form1</receiver><slot>Go()</slot></connection></connections>", "TObject"),
    ]

    def test_each_unknown_part_is_refused_by_name(self):
        for name, widgets, extra, named in self.CASES:
            with self.subTest(name):
                result, header = generate(GOOD.format(widgets=widgets, extra=extra))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(named, result.stderr)
                self.assertIsNone(header)

    def test_the_same_description_without_the_fault_is_taken(self):
        result, header = generate(GOOD.format(widgets='<widget class="TButton" name="B"/>', extra=""))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("B = Form1->template Add<TButton>(L\"B\");", header)


if __name__ == "__main__":
    unittest.main()
