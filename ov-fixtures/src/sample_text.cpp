/*
 * Holds the sample contract as one raw string literal and returns a view of it. The text is data
 * for read in ov-fixtures/src/sample.cpp, so its line starts, blank lines and markers decide which
 * clauses, items, terms, references and footnotes the fixture gets. Clause numbers are not written
 * down: they follow from the order of the headings, while references name them by label. Moving or
 * inserting a clause therefore means going through the references as well.
 */
#include "ov_fixtures/sample.hpp"

namespace ov_fixtures::sample {

// The English sample contract in the notation described in sample.hpp. Its size and
// counts (articles, sections, definitions, references, items, notes, marked words) are
// checked by the tests; edit them together.
std::string_view text() {
  static constexpr std::string_view kText = R"ovfixture(// Orvane sample contract: a Stock Purchase Agreement under New York law, in English.
// Written in the ov-fixture/1 notation and read line by line when the sample is built.
// "# " at the start of a line opens an article and "## " a section; headings take no markers.
// "- " opens a list item; a blank line ends a paragraph or item; these // lines are comments.
// [[Term]] defines a term; every later use of a defined term is found without any marker.
// <4.2> refers to an article, section or list item by its label, such as <3> or <3.2(c)>.
// ^text^ is a footnote holding a drafting note; words between backticks stay as written.
// One list per section at most: list items are lettered under the last heading.
// The parties, people, figures, addresses and dates in this text are invented.

This Stock Purchase Agreement is entered into as of November 18, 2026 by and between Ashgrove Industries, Inc., a Delaware corporation (the Seller), and Kestrel Bay Acquisition Corp., a Delaware corporation (the Buyer). The Seller and the Buyer are each referred to in this Agreement as a party and together as the parties.

The Seller is the record and beneficial owner of all of the issued and outstanding shares of capital stock of Harrow Valve Technologies, Inc., a Delaware corporation. The Seller wishes to sell to the Buyer, and the Buyer wishes to purchase from the Seller, all of those shares on the terms and subject to the conditions of this Agreement. In consideration of the mutual covenants set out below, and intending to be legally bound, the parties agree as follows.

# Definitions and Interpretation

## Definitions

In this Agreement the following terms have the meanings given to them in this Section, and other terms are defined where they first appear in the text.

"[[Affiliate]]" means, with respect to any Person, any other Person that directly or indirectly controls, is controlled by or is under common control with that Person, where control means the power to direct the management and policies of a Person, whether through the ownership of voting securities, by contract or otherwise.

"[[Agreement]]" means this Stock Purchase Agreement, including the Disclosure Schedule and the exhibits attached to it, as amended or supplemented from time to time in accordance with its terms.

"[[Ancillary Agreements]]" means the Escrow Agreement, the transition services agreement between the Seller and the Company, and each other agreement, certificate and instrument delivered under Section <3.2> or Section <3.3>.

"[[Applicable Law]]" means any statute, law, ordinance, regulation, rule, code, Order, constitution, treaty, common law or other requirement of any Governmental Authority that applies to a Person or to any of its assets, properties or business.

"[[Benefit Plan]]" means each employee benefit plan within the meaning of Section 3(3) of the Employee Retirement Income Security Act of 1974, and each bonus, incentive, deferred compensation, equity, severance, retention, change in control, vacation, health or welfare plan, program, policy or agreement that the Company sponsors, maintains or contributes to for the benefit of any current or former employee, officer, director or individual consultant.

"[[Business]]" means the business of designing, manufacturing, servicing and selling industrial flow control valves, actuators and related monitoring equipment, as conducted by the Company on the date of this Agreement.

"[[Business Day]]" means any day other than a Saturday, a Sunday or a day on which commercial banks in New York City are authorized or required by Applicable Law to remain closed.

"[[Buyer]]" means Kestrel Bay Acquisition Corp., a Delaware corporation, and its permitted successors and assigns.

"[[Cash]]" means all cash and cash equivalents of the Company determined in accordance with generally accepted accounting principles in the United States, reduced by issued but uncleared checks and drafts and increased by deposits in transit, in each case as of 11:59 p.m. Eastern Time on the day before the Closing Date.

"[[Closing Indebtedness]]" means the aggregate amount of Indebtedness of the Company outstanding immediately before the Closing, without giving effect to any repayment made at the Closing with funds provided by the Buyer.

"[[Code]]" means the Internal Revenue Code of 1986, as amended.

"[[Company]]" means Harrow Valve Technologies, Inc., a Delaware corporation with its principal place of business in Wilmington, Delaware.

"[[Confidential Information]]" means all information concerning the Business, the Company or the Transactions that is not generally available to the public, in whatever form it is held, other than information that a party can show was lawfully in its possession before disclosure or was lawfully received from a third party without a duty of confidentiality.

"[[Contract]]" means any contract, lease, license, indenture, note, purchase order, commitment or other agreement, whether written or oral, that is legally binding.

"[[Disclosure Schedule]]" means the disclosure schedule delivered by the Seller to the Buyer on the date of this Agreement, each section of which qualifies the correspondingly numbered representation and warranty in Article <4> and any other representation and warranty to which its relevance is reasonably apparent on its face.

"[[Encumbrance]]" means any lien, pledge, mortgage, deed of trust, security interest, charge, claim, easement, encroachment, option, right of first refusal or other encumbrance of any kind.

"[[Escrow Agent]]" means Pinecrest Trust Company, N.A., or any successor escrow agent appointed under the Escrow Agreement.

"[[Escrow Amount]]" means $9,125,000.

"[[Escrow Agreement]]" means the escrow agreement to be entered into at the Closing by the Buyer, the Seller and the Escrow Agent, substantially in the form attached as Exhibit A.

"[[Estimated Closing Statement]]" means the statement delivered by the Seller under Section <2.4>, setting out its good faith estimates of Cash, Closing Indebtedness, Net Working Capital and Transaction Expenses, together with reasonable supporting detail.

"[[Fundamental Representations]]" means the representations and warranties of the Seller in Section <4.1>, Section <4.2> and Section <4.3>, and the representations and warranties of the Buyer in Section <5.1> and Section <5.2>.

"[[Governmental Authority]]" means any federal, state, local or foreign government or political subdivision of it, any agency, commission, department or instrumentality of any such government, and any court, tribunal or arbitrator of competent jurisdiction.

"[[Indebtedness]]" means, without duplication, all obligations of the Company for borrowed money, all obligations evidenced by notes, bonds or debentures, all obligations under leases required to be capitalized, all reimbursement obligations under drawn letters of credit, all deferred purchase price obligations, and all accrued interest, prepayment premiums and breakage costs payable if those obligations were repaid in full at the Closing.

"[[Knowledge of the Seller]]" means the actual knowledge, after reasonable inquiry of their direct reports, of Margaret Ellison, Victor Halloran and Priya Raman.

"[[Losses]]" means losses, damages, liabilities, deficiencies, judgments, interest, awards, penalties, fines, costs and expenses of whatever kind, including reasonable attorneys' fees and the cost of enforcing any right to indemnification under this Agreement, but excluding punitive damages except to the extent paid to a third party.

"[[Material Adverse Effect]]" means any event, change or effect that, individually or together with all other events, changes and effects, is or would reasonably be expected to be materially adverse to the Business, the results of operations or the financial condition of the Company, taken as a whole, other than any effect resulting from changes in general economic conditions, changes in Applicable Law or accounting rules, acts of war or terrorism, or the announcement of the Transactions, except, in the case of the first three exceptions, to the extent that the Company is affected disproportionately compared with other participants in its industry.

"[[Net Working Capital]]" means the current assets of the Company, excluding Cash and deferred tax assets, minus the current liabilities of the Company, excluding Closing Indebtedness, Transaction Expenses and deferred tax liabilities, in each case determined in accordance with the accounting principles and the illustrative calculation set out in Exhibit B.

"[[Order]]" means any order, writ, judgment, injunction, decree, stipulation, determination or award entered by or with any Governmental Authority.

"[[Outside Date]]" means March 31, 2027, as it may be extended under Section <9.1>.

"[[Permitted Encumbrances]]" means liens for Taxes not yet due and payable, statutory liens of landlords, carriers and mechanics arising in the ordinary course for amounts not yet delinquent, and non-exclusive licenses of intellectual property granted to customers in the ordinary course of the Business.

"[[Person]]" means an individual, corporation, partnership, limited liability company, trust, association, unincorporated organization, Governmental Authority or other entity.

"[[Representatives]]" means, with respect to any Person, its directors, officers, employees, agents, counsel, accountants, financial advisers, financing sources and other advisers.

"[[Seller]]" means Ashgrove Industries, Inc., a Delaware corporation.

"[[Shares]]" means the 10,000 shares of common stock, par value $0.01 per share, of the Company, which constitute all of its issued and outstanding capital stock.

"[[Subsidiary]]" means, with respect to any Person, any other Person of which more than half of the voting securities or other ownership interests is owned, directly or indirectly, by the first Person.

"[[Target Working Capital]]" means $14,200,000.^Drafting note: the target figure reflects the trailing twelve-month average and is to be confirmed by both accounting teams against the September management accounts before signing.^

"[[Tax]]" means any federal, state, local or foreign income, gross receipts, franchise, sales, use, property, payroll, withholding, excise, value added, stamp or other tax, duty or assessment of any kind imposed by any Governmental Authority, together with any interest, penalty or addition to it.

"[[Tax Return]]" means any return, declaration, report, claim for refund or information return filed or required to be filed with respect to Taxes, including any schedule or amendment to it.

"[[Transaction Expenses]]" means all fees and expenses incurred by the Company or by the Seller on its behalf in connection with the Transactions that remain unpaid immediately before the Closing, including the fees of brokers, investment bankers, counsel and accountants and any change in control or retention bonus triggered by the Closing, together with the employer portion of any payroll Taxes on those bonuses.

"[[Transactions]]" means the sale and purchase of the Shares and the other transactions contemplated by this Agreement and the Ancillary Agreements.

## Interpretation

In this Agreement, unless the context requires otherwise:

- the headings are for convenience only and do not affect the interpretation of any provision;

- words in the singular include the plural and the reverse, and words of one gender include each other gender;

- the words `include`, `includes` and `including` are deemed to be followed by the words `without limitation`;

- the word `or` is disjunctive but not necessarily exclusive;

- the words `herein`, `hereof` and `hereunder` refer to this Agreement as a whole and not to any particular provision of it;

- references to `$` or to `dollars` are to the lawful currency of the United States;

- the word `extent` in the phrase `to the extent` means the degree to which a subject or other thing extends and not simply if;

- a reference to any Applicable Law is to that law as amended, and to any rule or regulation issued under it, as of the relevant time.

The parties have participated jointly in negotiating and drafting this Agreement, and no presumption or burden of proof arises favoring or disfavoring any party by virtue of the authorship of any provision.

## Accounting Terms

Accounting terms not otherwise defined in this Agreement have the meanings given to them under generally accepted accounting principles in the United States, applied on a basis consistent with the audited balance sheet of the Company referred to in Section <4.5>, except as set out in Exhibit B.

## Schedules and Exhibits

The Disclosure Schedule and the exhibits to this Agreement form part of it. The inclusion of any item in the Disclosure Schedule is not an admission that the item is material or outside the ordinary course of business, and does not establish any standard of materiality.

# Purchase and Sale

## Sale and Purchase of the Shares

On the terms and subject to the conditions of this Agreement, at the Closing the Seller shall sell, assign, transfer and deliver to the Buyer, and the Buyer shall purchase and accept from the Seller, all of the Seller's right, title and interest in and to the Shares, free and clear of all Encumbrances other than restrictions on transfer arising under federal and state securities laws.

## Purchase Price

The aggregate consideration for the Shares (the "[[Purchase Price]]") is $182,500,000, increased by the amount of Cash, decreased by the amount of Closing Indebtedness and Transaction Expenses, and increased or decreased, as the case may be, by the amount by which Net Working Capital exceeds or falls short of Target Working Capital. The Purchase Price is subject to adjustment after the Closing under Section <2.5>.

## Payments at the Closing

At the Closing the Buyer shall pay, or cause to be paid, by wire transfer of immediately available funds:

- to the Escrow Agent, the Escrow Amount, to be held and released in accordance with the Escrow Agreement and Article <8>;

- on behalf of the Company, the amounts of Closing Indebtedness and Transaction Expenses shown in the Estimated Closing Statement, to the accounts designated in the payoff letters and invoices delivered under Section <3.2(d)>;

- to the Seller, the Purchase Price as estimated in the Estimated Closing Statement, less the amounts paid under Section <2.3(a)> and Section <2.3(b)>.

The Buyer and the Company may deduct and withhold from any amount payable under this Agreement the amounts required to be deducted and withheld under the Code or any other Applicable Law on Taxes. Amounts so withheld and paid over to the appropriate Governmental Authority are treated for all purposes of this Agreement as having been paid to the Person in respect of which they were withheld.

## Estimated Closing Statement

No later than three Business Days before the Closing Date, the Seller shall deliver to the Buyer the Estimated Closing Statement, certified by the chief financial officer of the Company. The Seller shall consider in good faith any reasonable comment of the Buyer on it and revise it before the Closing where the comment is justified, and the statement so revised is the Estimated Closing Statement for all purposes.

## Post-Closing Adjustment

Within 90 days after the Closing Date, the Buyer shall prepare and deliver to the Seller a closing statement setting out its calculation of Cash, Closing Indebtedness, Net Working Capital and Transaction Expenses. The Seller has 45 days after receipt to deliver a written notice of any objection, stating each disputed item and the basis for it in reasonable detail; items not disputed in that notice become final and binding.

The parties shall negotiate any disputed items in good faith for 30 days. Items still in dispute after that period shall be referred to Bramley Hart LLP, or another independent accounting firm of national standing agreed by the parties, which shall act as an expert and not as an arbitrator, decide only the disputed items within the range of values claimed by the parties, and deliver its written determination within 30 days after its engagement. Its fees are borne by the Seller and the Buyer in inverse proportion to the relative extent to which each prevails on the disputed amounts.

If the Purchase Price as finally determined exceeds the estimate paid at the Closing, the Buyer shall pay the excess to the Seller; if it is less, the Seller shall pay the shortfall to the Buyer, and the Buyer may at its option recover it from the Escrow Amount. Each such payment is due within five Business Days after the final determination.

# Closing

## Closing

The closing of the Transactions (the "[[Closing]]") shall take place by the electronic exchange of documents and signatures at 10:00 a.m. Eastern Time on the third Business Day after the conditions set out in Article <7> have been satisfied or waived, other than conditions that by their nature are to be satisfied at the Closing, or at such other time and place as the parties may agree in writing. The date on which the Closing actually takes place is the "[[Closing Date]]", and the Closing is deemed effective as of 12:01 a.m. Eastern Time on that date.

## Deliveries by the Seller

At or before the Closing, the Seller shall deliver, or cause to be delivered, to the Buyer:

- stock certificates representing the Shares, duly endorsed in blank or accompanied by stock powers duly executed in blank, with all required stock transfer tax stamps affixed;

- the Escrow Agreement and each other Ancillary Agreement to which the Seller or the Company is a party, duly executed;

- the written resignations, effective as of the Closing, of each director and officer of the Company named by the Buyer at least five Business Days before the Closing Date;

- customary payoff letters for all Closing Indebtedness for borrowed money, providing for the release of every related Encumbrance on payment, and final invoices for all Transaction Expenses;

- a certificate of the secretary of the Seller attaching the resolutions of its board of directors authorizing this Agreement and the Transactions and certifying that they remain in full force;

- a certificate of good standing of the Company issued by the Secretary of State of Delaware no earlier than ten days before the Closing Date;

- a properly completed Internal Revenue Service Form W-9 of the Seller;

- the certificate required by Section <7.2(c)>.

## Deliveries by the Buyer

At the Closing, the Buyer shall deliver, or cause to be delivered:

- the payments required by Section <2.3>;

- to the Seller, the Escrow Agreement and each other Ancillary Agreement to which the Buyer is a party, duly executed;

- to the Seller, a certificate of the secretary of the Buyer attaching the resolutions of its board of directors authorizing this Agreement and the Transactions;

- to the Seller, the certificate required by Section <7.3(c)>.

## Simultaneous Actions

All actions taken and documents delivered at the Closing are deemed to have been taken and delivered simultaneously, and none of them is deemed taken or delivered until all of them have been.

# Representations and Warranties of the Seller

Except as set out in the Disclosure Schedule, the Seller represents and warrants to the Buyer that each statement in this Article is true and correct as of the date of this Agreement and as of the Closing Date.

## Organization and Good Standing

Each of the Seller and the Company is a corporation duly incorporated, validly existing and in good standing under the laws of the State of Delaware, and has all corporate power and authority to own, lease and operate its properties and to carry on its business as now conducted. The Company is duly qualified to do business in each jurisdiction where that qualification is required, except where the failure to be qualified would not have a Material Adverse Effect. The Company has no Subsidiary and holds no equity interest in any other Person.

## Authority and Enforceability

The Seller has full corporate power and authority to execute and deliver this Agreement and the Ancillary Agreements to which it is a party and to perform its obligations under them. This Agreement has been duly executed and delivered by the Seller and, assuming due execution by the Buyer, constitutes its legal, valid and binding obligation, enforceable against it in accordance with its terms, subject to bankruptcy, insolvency and similar laws affecting creditors' rights generally and to general principles of equity.

## Capitalization

The authorized capital stock of the Company consists of 10,000 shares of common stock, all of which are the Shares. The Shares have been duly authorized and validly issued, are fully paid and non-assessable, and are owned of record and beneficially by the Seller free and clear of all Encumbrances. There are no outstanding options, warrants, convertible securities, subscription rights or other Contracts obliging the Company to issue, sell, redeem or repurchase any of its securities. On delivery of the Shares at the Closing, the Buyer will acquire good and valid title to them.

## No Conflicts; Consents

The execution, delivery and performance of this Agreement by the Seller do not and will not conflict with the certificate of incorporation or bylaws of the Seller or the Company, violate any Applicable Law or Order, or require the consent of or notice to any Person under, or give rise to a right of termination or acceleration under, any Material Contracts, except for the filings required under the Hart-Scott-Rodino Antitrust Improvements Act of 1976 and as listed in Section 4.4 of the Disclosure Schedule.

## Financial Statements

The Seller has delivered to the Buyer the audited balance sheets of the Company as of December 31, 2024 and December 31, 2025 and the related statements of income and cash flows for the years then ended, and the unaudited balance sheet of the Company as of September 30, 2026 (the "[[Balance Sheet Date]]") and the related statement of income for the nine months then ended (together, the "[[Financial Statements]]"). The Financial Statements have been prepared in accordance with generally accepted accounting principles in the United States applied on a consistent basis and fairly present in all material respects the financial position and results of operations of the Company as of their dates and for the periods they cover, subject, in the case of the unaudited statements, to normal year-end adjustments and the absence of notes.

## Absence of Changes

Since the Balance Sheet Date, the Company has conducted the Business in the ordinary course consistent with past practice, there has been no Material Adverse Effect, and the Company has not:

- amended its certificate of incorporation or bylaws, or issued, sold, split, combined or reclassified any of its securities;

- declared, set aside or paid any dividend or other distribution in respect of its capital stock, other than cash dividends paid before the Balance Sheet Date;

- incurred any Indebtedness for borrowed money in excess of $500,000 in the aggregate, other than drawings under its existing revolving credit facility in the ordinary course;

- sold, leased, licensed or otherwise disposed of any assets with a value in excess of $250,000, other than sales of inventory in the ordinary course;

- increased the compensation or benefits of any employee whose annual base salary exceeds $150,000, other than increases required by any Benefit Plan in force on the Balance Sheet Date;

- made any material change in its accounting methods, or made, changed or revoked any material election on Taxes.

## Litigation

There is no action, suit, claim, investigation or proceeding pending or, to the Knowledge of the Seller, threatened against the Company or against the Seller that relates to the Business, or that challenges or seeks to prevent the Transactions, and the Company is not subject to any outstanding Order.

## Compliance with Laws; Permits

The Company is, and since January 1, 2023 has been, in compliance in all material respects with all Applicable Law. The Company holds all permits, licenses and authorizations of any Governmental Authority required for the conduct of the Business as now conducted, each of them is in full force and effect, and no suspension or cancellation of any of them is pending or, to the Knowledge of the Seller, threatened. Neither the Company nor, to the Knowledge of the Seller, any of its directors, officers, employees or agents has made any unlawful payment or offered anything of value to any official of any Governmental Authority to obtain or retain business, in violation of the Foreign Corrupt Practices Act of 1977 or any similar Applicable Law.

## Material Contracts

Section 4.9 of the Disclosure Schedule lists each of the following Contracts to which the Company is a party (the "[[Material Contracts]]"):

- each Contract involving annual payments to or by the Company in excess of $1,000,000;

- each Contract relating to Indebtedness or to the grant of any Encumbrance, other than Permitted Encumbrances, over any asset of the Company;

- each Contract that limits the freedom of the Company to compete in any line of business or geographic area, or that grants exclusivity or most favored customer terms to any Person;

- each joint venture, partnership or profit-sharing Contract;

- each Contract with the Seller or any of its Affiliates, which shall be terminated at the Closing without liability to the Company except as set out in Section <6.1(j)>;

- each Contract with any Governmental Authority.

Each of the Material Contracts is valid, binding and in full force and effect, and neither the Company nor, to the Knowledge of the Seller, any other party to it is in material breach of or default under it.

## Taxes

The Company has timely filed all income and other material Tax Returns required to be filed by it, and all of them are true, complete and correct in all material respects. All Taxes due and owing by the Company have been paid. No deficiency for any Tax has been asserted in writing against the Company that has not been resolved, and there is no audit or examination of any Tax Return of the Company in progress. The Company is not a party to any Tax sharing or Tax indemnity agreement, other than customary commercial Contracts whose principal purpose is not Taxes.

## Employees and Benefit Plans

Section 4.11 of the Disclosure Schedule lists each Benefit Plan. Each Benefit Plan has been maintained and administered in all material respects in accordance with its terms and Applicable Law, and each Benefit Plan intended to be qualified under Section 401(a) of the Code has received a favorable determination letter. The Company is not a party to any collective bargaining agreement, and there is no strike, lockout or material labor dispute pending or, to the Knowledge of the Seller, threatened against it.^Drafting note: the employee census received from the Seller on November 9 lists 412 employees; the Buyer's counsel is to check the schedule against it before signing.^

# Representations and Warranties of the Buyer

The Buyer represents and warrants to the Seller that each statement in this Article is true and correct as of the date of this Agreement and as of the Closing Date.

## Organization

The Buyer is a corporation duly incorporated, validly existing and in good standing under the laws of the State of Delaware.

## Authority and Enforceability

The Buyer has full corporate power and authority to execute and deliver this Agreement and the Ancillary Agreements to which it is a party and to perform its obligations under them, and this Agreement constitutes its legal, valid and binding obligation, enforceable against it in accordance with its terms, subject to the exceptions described in Section <4.2>.

## No Conflicts

The execution, delivery and performance of this Agreement by the Buyer do not conflict with its organizational documents or violate any Applicable Law or Order, and require no consent of any Governmental Authority other than the filings referred to in Section <4.4>.

## Sufficiency of Funds

The Buyer has, and at the Closing will have, sufficient immediately available funds to pay the Purchase Price and all other amounts payable by it under this Agreement. The obligations of the Buyer are not conditioned on its obtaining any financing.

## Investment Intent

The Buyer is acquiring the Shares for its own account for investment and not with a view to their distribution in violation of the Securities Act of 1933. The Buyer acknowledges that, except for the representations and warranties in Article <4>, neither the Seller nor any other Person makes any representation or warranty as to the Company or the Business. No broker, finder or investment banker is entitled to any fee or commission from the Buyer in connection with the Transactions for which the Seller could become liable.

# Covenants

## Conduct of Business before the Closing

From the date of this Agreement until the Closing, except as required by Applicable Law or consented to in writing by the Buyer (which consent shall not be unreasonably withheld, conditioned or delayed), the Seller shall cause the Company to conduct the Business in the ordinary course consistent with past practice, to use commercially reasonable efforts to preserve its business organization and relationships, and not to:

- take any action described in Section <4.6(a)> or Section <4.6(b)>;

- incur any Indebtedness except as permitted by Section <4.6(c)>;

- acquire any business or Person, by merger, consolidation or the purchase of a substantial part of its assets or equity;

- make capital expenditures in excess of $750,000 in the aggregate beyond the approved budget;

- enter into, materially amend or terminate any of the Material Contracts, or enter into any Contract that would have been one of them if entered into before the date of this Agreement;

- adopt, materially amend or terminate any Benefit Plan, or hire any employee with an annual base salary in excess of $150,000;

- settle any action or proceeding for an amount in excess of $200,000 or on terms that impose continuing obligations on the Company;

- file any amended Tax Return, settle any Tax claim or surrender any right to a refund of Taxes;

- cancel, compromise or waive any claim or right of substantial value;

- agree or commit to do any of the foregoing, save that Contracts with the Seller and its Affiliates may be terminated at the Closing at no cost to the Company.

## Access to Information

Until the Closing, the Seller shall cause the Company to give the Buyer and its Representatives reasonable access, during normal business hours and on reasonable advance notice, to the properties, books, records, Contracts and senior personnel of the Company, in a manner that does not unreasonably interfere with the Business. All information so obtained is subject to Section <6.4>.

## Efforts and Regulatory Filings

Each party shall use its reasonable best efforts to take all actions necessary to consummate the Transactions as promptly as practicable, and shall file the notification required under the Hart-Scott-Rodino Antitrust Improvements Act of 1976 within ten Business Days after the date of this Agreement. The Buyer shall pay the filing fees. Neither party shall be required to agree to the divestiture of any business or asset as a condition of any clearance.

Each party shall promptly inform the other of any material communication with any Governmental Authority about the Transactions, allow the other to review in advance any proposed written submission, and not take part in any substantive meeting with any Governmental Authority about the Transactions without giving the other reasonable notice and, where permitted, the opportunity to attend. Information about the other party's business may be shared on an outside-counsel-only basis.

## Confidentiality

Each party shall hold, and shall cause its Representatives to hold, all Confidential Information in confidence and use it only for the purposes of this Agreement, except to the extent disclosure is required by Applicable Law or by the rules of a securities exchange, in which case the disclosing party shall give the other prompt notice so far as lawful. After the Closing, the obligations of the Buyer under this Section end as to Confidential Information concerning the Company.

## Non-Solicitation

For two years after the Closing Date, the Seller shall not, and shall cause its Affiliates not to, directly or indirectly solicit for employment or hire any employee of the Company at the level of director or above, provided that general solicitations not targeted at those employees, and hiring in response to them, are not prohibited.

## Public Announcements

No party shall issue any press release or public announcement about this Agreement or the Transactions without the prior written consent of the other party, except as required by Applicable Law, in which case the party making it shall allow the other a reasonable opportunity to comment in advance.

# Conditions to Closing

## Conditions to the Obligations of Each Party

The obligations of each party to effect the Closing are subject to the expiry or termination of any waiting period under the Hart-Scott-Rodino Antitrust Improvements Act of 1976, and to no Governmental Authority having enacted or issued any Applicable Law or Order that makes the Transactions illegal or prohibits them.

## Conditions to the Obligations of the Buyer

The obligations of the Buyer to effect the Closing are subject to the satisfaction, or waiver by the Buyer, of each of the following conditions:

- the Fundamental Representations are true and correct in all respects, and the other representations and warranties of the Seller in Article <4> are true and correct except where the failure to be so true and correct has not had a Material Adverse Effect;

- the Seller has performed in all material respects the covenants it is required to perform under this Agreement before or at the Closing;

- the Buyer has received a certificate signed by an executive officer of the Seller confirming the matters in Section <7.2(a)> and Section <7.2(b)>;

- no Material Adverse Effect has occurred since the date of this Agreement;

- the Seller has made the deliveries required by Section <3.2>.

## Conditions to the Obligations of the Seller

The obligations of the Seller to effect the Closing are subject to the satisfaction, or waiver by the Seller, of each of the following conditions:

- the representations and warranties of the Buyer in Article <5> are true and correct in all material respects;

- the Buyer has performed in all material respects the covenants it is required to perform under this Agreement before or at the Closing;

- the Seller has received a certificate signed by an executive officer of the Buyer confirming the matters in Section <7.3(a)> and Section <7.3(b)>, and the Buyer has made the deliveries required by Section <3.3>.

# Indemnification

## Survival

The representations and warranties in this Agreement survive the Closing until the date that is 18 months after the Closing Date, except that the Fundamental Representations survive until 60 days after the expiry of the statute of limitations that applies to the underlying matter and the representations in Section <4.10> survive until 60 days after the expiry of the statute of limitations for the relevant Taxes. Covenants survive until fully performed in accordance with their terms. A claim notified in writing in accordance with Section <8.5> before the end of the relevant period survives until it is finally resolved.

## Indemnification by the Seller

From and after the Closing, the Seller shall indemnify the Buyer, its Affiliates and their Representatives against, and hold them harmless from, all Losses that any of them suffers or incurs arising out of:

- any inaccuracy in or breach of any representation or warranty of the Seller in Article <4> or in the certificate delivered under Section <7.2(c)>;

- any breach of any covenant of the Seller in this Agreement;

- any Taxes of the Company for any period, or the portion of any period, ending on or before the Closing Date, to the extent not included in the calculation of the Purchase Price;

- any Closing Indebtedness or Transaction Expenses not paid at the Closing or deducted in the calculation of the Purchase Price.

## Indemnification by the Buyer

From and after the Closing, the Buyer shall indemnify the Seller, its Affiliates and their Representatives against, and hold them harmless from, all Losses that any of them suffers or incurs arising out of:

- any inaccuracy in or breach of any representation or warranty of the Buyer in Article <5>;

- any breach of any covenant of the Buyer in this Agreement;

- the operation of the Business after the Closing, except to the extent the Seller is obliged to provide indemnification for it under Section <8.2>.

## Limitations

The indemnification provided under Section <8.2(a)> and Section <8.3(a)> is subject to the following limitations:

- the Seller is not liable for those Losses until the aggregate Losses exceed $1,368,750, after which it is liable only for the excess;^Drafting note: the deductible is set at 0.75 percent of the base price, as agreed at the meeting of October 27; the Buyer proposed 0.5 percent and may revisit the figure.^

- the aggregate liability of the Seller for those Losses does not exceed $18,250,000;

- neither limitation applies to Losses arising from any inaccuracy in or breach of the Fundamental Representations, or from fraud, in respect of which the aggregate liability of either party does not exceed the Purchase Price;

- for the purposes of calculating Losses, any materiality or Material Adverse Effect qualification in a representation or warranty is disregarded.

Losses are calculated net of any insurance proceeds actually received and any Tax benefit actually realized in respect of them, and no party may recover the same Loss more than once.

## Claims Procedure

A Person seeking indemnification (the "[[Indemnified Party]]") shall give prompt written notice of the claim to the party from which indemnification is sought (the "[[Indemnifying Party]]"), describing the claim in reasonable detail and stating the estimated amount of the Losses so far as known. A delay in giving notice relieves the Indemnifying Party of its obligations only to the extent it is actually prejudiced by the delay.

In the case of a claim by a third party, the Indemnifying Party may assume the defense with counsel reasonably acceptable to the Indemnified Party by written notice within 20 days after receipt of the notice of claim, and the Indemnified Party may participate in the defense at its own expense. The Indemnifying Party shall not settle any such claim without the consent of the Indemnified Party unless the settlement involves only the payment of money, includes a full release of the Indemnified Party and admits no wrongdoing. Claims against the Seller shall first be satisfied from the Escrow Amount under the Escrow Agreement.

## Exclusive Remedy

From and after the Closing, the indemnification provided in this Article <8> is the sole and exclusive remedy of the parties for any breach of the representations, warranties and covenants in this Agreement, except for claims of fraud, claims on the adjustment of the Purchase Price and claims for specific performance or injunctive relief under Section <10.8>.

# Termination

## Termination Events

This Agreement may be terminated at any time before the Closing only:

- by the mutual written consent of the Seller and the Buyer;

- by either party, if the Closing has not occurred on or before the Outside Date, provided that the Outside Date is automatically extended by 60 days if on that date the only condition in Article <7> that has not been satisfied is the one in Section <7.1>, and that this right is not available to a party whose breach caused the failure to close;

- by either party, if any Governmental Authority has issued a final and non-appealable Order permanently prohibiting the Transactions;

- by the Buyer, if the Seller has breached any representation, warranty or covenant such that a condition in Section <7.2> would not be satisfied, and the breach is not cured within 30 days after written notice;

- by the Seller, if the Buyer has breached any representation, warranty or covenant such that a condition in Section <7.3> would not be satisfied, and the breach is not cured within 30 days after written notice;

- by the Seller, if all conditions in Section <7.1> and Section <7.2> are satisfied and the Buyer fails to complete the Closing within five Business Days after the date on which it was required to do so.

## Effect of Termination

If this Agreement is terminated under Section <9.1>, it becomes void and of no further effect without liability of any party, except that this Section, Section <9.3>, Section <6.4> and Article <10> survive, and no termination relieves any party of liability for a willful breach before termination.

## Termination Fee

If the Seller terminates this Agreement under Section <9.1(e)> or Section <9.1(f)>, the Buyer shall pay to the Seller, within three Business Days after termination, a fee of $5,475,000 (the "[[Termination Fee]]") by wire transfer of immediately available funds. The parties acknowledge that the Termination Fee is liquidated damages in a reasonable amount and not a penalty, and, when paid, is the sole and exclusive remedy of the Seller against the Buyer and its Affiliates in respect of this Agreement and the Transactions.

# Miscellaneous

## Expenses

Except as otherwise provided in this Agreement, each party bears its own costs and expenses in connection with this Agreement and the Transactions, whether or not the Closing occurs. All transfer, documentary, stamp and similar Taxes arising from the sale of the Shares are borne equally by the Seller and the Buyer, and the party required by Applicable Law to file the related Tax Returns shall do so, with the cooperation of the other.

## Notices

All notices under this Agreement shall be in writing and are deemed given when delivered by hand or by a nationally recognized overnight courier, or when sent by e-mail with the subject line `Notice under Stock Purchase Agreement` if no bounce message is received, addressed as follows:

- if to the Seller: Ashgrove Industries, Inc., 1400 Harrow Street, Suite 900, Wilmington, Delaware 19801, attention Margaret Ellison, General Counsel, e-mail notices@ashgrove-industries.example;

- if to the Buyer: Kestrel Bay Acquisition Corp., 72 Pier Lane, 11th Floor, Boston, Massachusetts 02110, attention Daniel Okafor, Chief Executive Officer, e-mail legal@kestrelbay.example.

A party may change its address for notices by notice given in accordance with this Section.

## Entire Agreement

This Agreement, the Ancillary Agreements and the confidentiality agreement between the Seller and the Buyer dated June 2, 2026 constitute the entire agreement of the parties on their subject matter and supersede all prior agreements and understandings, written or oral.

## Amendment and Waiver

This Agreement may be amended only by a written instrument signed by both parties. No waiver is effective unless in writing and signed by the party granting it, and no failure or delay in exercising any right operates as a waiver of it. The rights and remedies of the parties under this Agreement are cumulative, and the exercise of any one of them does not preclude the exercise of any other.

## Assignment

No party may assign this Agreement or any right or obligation under it without the prior written consent of the other party, except that the Buyer may assign its rights to any of its Affiliates or, after the Closing, to its lenders as collateral, provided that no assignment relieves the Buyer of its obligations.

## Severability

If any provision of this Agreement is held invalid or unenforceable, the remaining provisions remain in full force, and the parties shall negotiate in good faith to replace the invalid provision with a valid one that comes as close as possible to its intent.

## Governing Law and Jurisdiction

This Agreement and all claims arising out of it are governed by the laws of the State of New York, without regard to its conflict of laws rules.^Drafting note: the Seller's counsel asked for Delaware law on November 12; New York law stays in this draft pending the call between the deal teams.^ Each party submits to the exclusive jurisdiction of the state and federal courts sitting in the Borough of Manhattan, and irrevocably waives any right to trial by jury in any proceeding arising out of this Agreement.

## Specific Performance

The parties agree that irreparable damage would occur if any provision of this Agreement were not performed in accordance with its terms, and that each party is entitled to an injunction or to specific performance, without proof of actual damages or posting of any bond, in addition to any other remedy, subject to Section <9.3>.

## No Third-Party Beneficiaries

This Agreement is for the sole benefit of the parties and their permitted successors and assigns, and nothing in it confers any right or remedy on any other Person, except the Persons entitled to indemnification under Article <8>.

## Counterparts and Electronic Signatures

This Agreement may be executed in counterparts, each of which is an original and all of which together constitute one instrument. Signatures delivered by e-mail in portable document format or through an electronic signature service have the same effect as originals.

The parties have executed this Agreement on the date first written above.
)ovfixture";
  // The view points to a static array, so it stays valid for the whole run of the program and
  // callers need not copy it. It covers everything between the delimiters, including the newline
  // after the last sentence, which adds no entry when the text is read.
  return kText;
}

}  // namespace ov_fixtures::sample
