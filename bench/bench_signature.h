// The signature the template and pipeline benchmarks expand: about 2 KB of
// HTML with ten tags (fields, formulas, a database look-up and directory
// look-ups), as a company signature with its disclaimer looks.
#pragma once

namespace bench {

inline constexpr const char* kSignature =
    R"html(<table cellpadding="0" cellspacing="0" style="font-family:Arial,sans-serif;font-size:10pt;color:#333333">
<tr><td style="padding-bottom:6px">Kind regards,</td></tr>
<tr><td style="font-weight:bold;font-size:11pt;color:#1a4d8f">(!formula text="@Name([CN]; From)" !)</td></tr>
<tr><td>(!namelookup view=$Users key="alee" field=JobTitle !)</td></tr>
<tr><td>Phone: (!namelookup view=$Users key="alee" field=OfficePhoneNumber list=" / " !)</td></tr>
<tr><td>E-mail: <a href="mailto:(!field name=InetFrom !)" style="color:#1a4d8f">(!field name=InetFrom !)</a></td></tr>
<tr><td style="padding-top:6px">(!dblookup db=lookup/offices.nsf view=OfficeByDept key=Sales field=Address list=crlf !)</td></tr>
<tr><td style="padding-top:10px;font-size:8pt;color:#888888">
Re: (!field name=Subject !) &middot; sent (!formula text="@Text(@Year(@Today))" !)<br>
This e-mail and any attachment are confidential and are meant only for the addressee.
If you have received this e-mail in error, please tell the sender at once and delete the e-mail
and all copies of it from your system. Do not copy, forward or otherwise use this e-mail or any
part of it. E-mail can be changed or lost on its way; we do not accept liability for any damage
caused by it. Our company is registered in Auckland, New Zealand, company number 1234567,
registered office Level 4, 12 Queen Street, Auckland 1010. We are not bound by any contract
or other obligation in this e-mail unless a written agreement signed by an authorised person says so.
(!crlf!)(!space!)
</td></tr>
<tr><td><img src="https://www.acme.example/logo.png" alt="Acme" width="120" height="40"></td></tr>
</table>)html";

}  // namespace bench
