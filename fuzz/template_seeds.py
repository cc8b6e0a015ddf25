#!/usr/bin/env python3
"""Seeds for fuzz_template: the hostile values of
tests/template/hostile_values_test.cpp, each with templates that put a
value where a sender or a user writes it, in every output format.

    python3 fuzz/template_seeds.py CORPUS_DIR
    ./build-fuzz/fuzz/fuzz_template CORPUS_DIR -max_total_time=300

A seed is: one byte (the format), the template, 0xFF, the value.
"""

import os
import sys

VALUES = [
    '(!dblookup db=lookup/values.nsf view=ByKey key=k field=Value !)',
    '(!namelookup view=$Users key=victim field=JobTitle !)',
    '(!field name=From !)',
    '(!formula text="@Environment(\\"X\\")" !)',
    '(!crlf!)(!space!)(!format!)',
    '(!ldap config=Corp ldapattrib=title key=(uid=ann) !)',
    '(!intext type=INT !)',
    '(!username!)',
    '(!image db=lookup/values.nsf view=ByKey key=k file=x.gif !)',
    '(!rule name=R !)',
    '(!groupmember name=Victim group=Admins !)',
    '(!md5hash hashstring=x !)',
    '(!Greeting!)',
    '(!)',
    '(!field name=(!field name=Subject !) !)',
    '(!field name=From',
    'name=From !)',
    '(!',
    '!)!)(!field name=From !)(!',
    'k" field="Value" db="lookup/values.nsf',
    'k field=Value db=lookup/values.nsf',
    '<script>alert(1)</script>',
    '</div></td></table>',
    '<a href="https://evil.example/">click</a>',
    '" onmouseover="alert(1)',
    "' onerror='alert(1)",
    '&lt;b&gt; &amp;',
    '"); @SetEnvironment("Pwned"; "1"); ("',
    '}); @SetEnvironment("Pwned"; "1"); ({',
    '*)(uid=*',
    '\ufdd0\ue000 \ufdd1<b>\ufdd2',
    '(!field name=From !)<b>' * 400,
    '\x01\x02\x1b[31m(!field name=From !)\x7f',
    'line one\r\n(!field name=From !)\r\n<b>three</b>',
    'a\x00(!field name=From !)',
    '\tJ\u00f6rg (!field name=From !) \u65e5\u672c',
]

TEMPLATES = [
    '<p>(!field name=Subject !)</p>',
    '<p>(!formula text="Subject" !)</p>',
    '<p>(!formula text="@LowerCase({(!field name=Subject !)})" !)</p>',
    '<p>(!namelookup view=$Users key=victim field=JobTitle !)</p>',
    '<p>(!dblookup db=lookup/values.nsf view=ByKey key=k field=Value !)</p>',
    '[(!dblookup db=lookup/values.nsf view=ByKey key=(!field name=Subject !) field=Value !)]',
    '(!field name=(!field name=Subject !) !)',
    '<img (!image db=lookup/values.nsf view=ByKey key=k file=x.gif '
    'attributes="alt=\\"(!field name=Subject !)\\"" !)>',
    '(!md5hash hashstring=(!field name=Subject !) !)',
    '(!namelookup view=$Users key=victim field=JobTitle list="<br>" !)',
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    n = 0
    for value in VALUES:
        for templ in TEMPLATES:
            for fmt in range(4):
                data = bytes([fmt]) + templ.encode() + b"\xff" + value.encode("utf-8",
                                                                             "surrogatepass")
                with open(os.path.join(out, "seed-%04d" % n), "wb") as f:
                    f.write(data)
                n += 1
    print("%d seeds in %s" % (n, out))


if __name__ == "__main__":
    main()
