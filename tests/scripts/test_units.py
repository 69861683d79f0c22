"""The project's pure functions, called directly: amounts, notation, scales,
account kinds, and what the server reads from a request."""

import datetime
import sys
import tempfile
import unittest
from pathlib import Path
from urllib.parse import unquote_to_bytes

from project_fixture import SOURCE

sys.path.insert(0, str(SOURCE))
sys.dont_write_bytecode = True
import anfrage  # noqa: E402
import bericht_diagramm  # noqa: E402
import deutsch  # noqa: E402
import konten  # noqa: E402
from buchungen import Booking, Summary, parse_cents  # noqa: E402
from harlune_projekt import InputError, legible  # noqa: E402

TOKEN = "Sch lüssel;&=+#/%"  # a space, an umlaut and what takes part in encoding
TOKEN_UTF8 = TOKEN.encode().decode("latin-1")  # as Python shows a request line's bytes


def percent(text, safe=""):
    return "".join(c if c in safe or c.isalnum() and c.isascii() else "".join(f"%{b:02X}" for b in c.encode())
                   for c in text)


class PureFunctions(unittest.TestCase):
    def test_amounts_notation_scales_names_request_targets_and_tokens(self):
        hosts = ("127.0.0.1:8765", "localhost:8765")
        for function, rows in (
                (parse_cents, [("12,50", 1250), ("-3,2", -320), ("+0,05", 5), ("1234", 123400), ("7.5", 750),
                               ("-0,00", 0), ("0009999999999999,99", 999999999999999), ("1.234,50", ValueError),
                               ("12,345", ValueError), ("١٢", ValueError), ("", ValueError), ("1e3", ValueError),
                               ("12 ,5", ValueError), ("10000000000000", ValueError)]),
                (deutsch.euro, [(0, "0,00 €"), (-320, "-3,20 €"), (123456, "1.234,56 €"), (5, "0,05 €"),
                                (10 ** 17 + 7, "1.000.000.000.000.000,07 €")]),
                (deutsch.euro_axis, [(0, "0 €"), (50000, "500 €"), (-1200000, "-12.000 €"), (100_000_000, "1 Mio. €"),
                                     (250_000_000, "2,5 Mio. €"), (125_000_000, "1.250.000 €"),
                                     (-300_000_000_000, "-3 Mrd. €")]),
                # Round steps that cut a span into about four parts.
                (bericht_diagramm.tick_step, [(0, 100), (400, 100), (800, 200), (1000, 500), (1001, 500),
                                              (199_999, 50_000), (200_001, 100_000), (10 ** 20, 5 * 10 ** 19)]),
                (legible, [("Beleg.pdf", "Beleg.pdf"), ("Grüße.pdf", "Grüße.pdf"),
                           (b"Gr\xfc\xdfe.pdf".decode("utf-8", "surrogateescape"), "Gr\\xfc\\xdfe.pdf")]),
                (lambda target: anfrage.split_target(target, hosts), [
                    ("/a/b.html?x=1#teil", ("/a/b.html", "x=1")), ("//etc/passwd", ("//etc/passwd", "")),
                    ("http://127.0.0.1:8765/x?y=2", ("/x", "y=2")), ("HTTP://LOCALHOST:8765", ("/", "")),
                    ("http://other.example/x", anfrage.ForeignTarget), ("http://127.0.0.1:9/", anfrage.ForeignTarget),
                    ("http://127.0.0.1:8765@evil/", anfrage.ForeignTarget), ("https://127.0.0.1:8765/", anfrage.BadTarget),
                    ("*", anfrage.BadTarget), ("x/y", anfrage.BadTarget)]),
                # A token sent by header is compared as UTF-8 bytes.
                (lambda header: anfrage.bearer_matches(header, TOKEN), [
                    ("Bearer " + TOKEN_UTF8, True), ("bearer  " + TOKEN_UTF8 + " ", True), ("Bearer " + TOKEN, False),
                    ("Basic " + TOKEN_UTF8, False), ("Bearer", False), ("", False)]),
                (anfrage.usable_token, [("ä b", True), (" x", False), ("x ", False), ("a\tb", False), ("x\n", False),
                                        ("", True)])):
            for given, expected in rows:
                with self.subTest(given=given):
                    if isinstance(expected, type) and issubclass(expected, Exception):
                        self.assertRaises(expected, function, given)
                    else:
                        self.assertEqual(function(given), expected)

    def test_income_and_expenses_reckoned_per_account(self):
        def booking(month, account, cents):
            return Booking(datetime.date(2024, month, 1).toordinal(), month, "Text", account, cents, "")
        bookings = [booking(1, "Erlöse", 185000), booking(1, "Bürobedarf", -6490), booking(3, "Erlöse", 36000),
                    booking(3, "Bürobedarf", 1850), booking(3, "Miete", -48000), booking(3, "Erstattung", 0)]
        for kinds, income, expenses, march in (
                ({}, 221000, 52640, [36000, 46150]),  # the credit note lowers the expenses
                ({"Bürobedarf": konten.INCOME}, 221000 - 4640, 48000, [37850, 48000]),
                ({"Erlöse": konten.EXPENSES}, 0, 52640 - 221000, [0, 46150 - 36000])):
            with self.subTest(kinds=kinds):
                s = Summary("lauf", datetime.datetime.now(), True, list(bookings), [], kinds)
                self.assertEqual((s.income, s.expenses, s.months["2024-03"], s.saldo), (income, expenses, march,
                                                                                        221000 - 52640))

    def test_account_kinds_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "konten.csv"
            self.assertEqual(konten.read_kinds(path), {})
            for content, expected in (
                    ("Konto;Art\nErlöse;Einnahmen\n\n Miete ; ausgabe \n", {"Erlöse": "Einnahmen", "Miete": "Ausgaben"}),
                    ("\ufeffErlöse;Einnahmen\r\n", {"Erlöse": "Einnahmen"}),
                    ("Konto;Art\nErlöse;Umsatz\nMiete\n", "Zeile 2.*\n.*Zeile 3"),
                    ("Erlöse;Einnahmen\nErlöse;Ausgaben\n", "Zeile 2: Konto „Erlöse“ steht schon"),
                    ("Erl\xf6se;Einnahmen\n".encode("latin-1"), "UTF-8")):
                with self.subTest(content=content):
                    path.write_bytes(content if isinstance(content, bytes) else content.encode())
                    if isinstance(expected, dict):
                        self.assertEqual(konten.read_kinds(path), expected)
                    else:
                        self.assertRaisesRegex(InputError, expected, konten.read_kinds, path)

    def test_the_token_never_reaches_the_log_however_it_was_sent(self):
        encoded, twice = percent(TOKEN), percent(percent(TOKEN))
        for target in (f"/?token={encoded}", f"/?%74oken={encoded}", f"/?TOKEN={encoded}&x=1", f"/;token={encoded}",
                       f"/x;token={TOKEN_UTF8}", f"/?to%0aken={encoded}", f"/#token={encoded}",
                       f"/?next=%2F%3Ftoken%3D{twice}", f"/?q={percent(TOKEN, safe=' ').replace(' ', '+')}",
                       f"/{percent(TOKEN, safe='lüs').encode().decode('latin-1')}/a", f"/?a={encoded.lower()}"):
            with self.subTest(target):
                line = anfrage.masked(f"GET {target} HTTP/1.1", TOKEN)
                self.assertTrue(line.startswith("GET /") and line.endswith(" HTTP/1.1"), line)
                sent = line.encode("latin-1")
                for shown in (sent, unquote_to_bytes(sent), unquote_to_bytes(sent.replace(b"+", b" ")),
                              unquote_to_bytes(unquote_to_bytes(sent))):
                    self.assertNotIn(TOKEN.encode(), shown)
        self.assertEqual(anfrage.masked("GET /index.html?x=Schlüssel HTTP/1.1", TOKEN),
                         "GET /index.html?x=Schlüssel HTTP/1.1")
        self.assertEqual(anfrage.masked("GET /?TOKEN=falsch&y HTTP/1.1", ""), "GET /?TOKEN=***&y HTTP/1.1")


if __name__ == "__main__":
    unittest.main()
