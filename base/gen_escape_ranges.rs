// Prints the code point ranges for base/escape_ranges.hpp: every character
// that the reference toolchain's Debug form of a string writes as \u{hex}
// (the six short escapes \0 \t \r \n \" \\ are handled in utf8.hpp).
//   rustc -O base/gen_escape_ranges.rs -o /tmp/gen && /tmp/gen
// then paste the output into the kEscaped table.
fn main() {
    let mut ranges: Vec<(u32, u32)> = Vec::new();
    for cp in 0u32..=0x10FFFF {
        let Some(c) = char::from_u32(cp) else { continue };
        // after a plain letter, so that a character is judged by itself
        let quoted = format!("{:?}", format!("a{}", c));
        let escaped = quoted.len() != c.len_utf8() + 3;
        if !escaped || matches!(c, '\0' | '\t' | '\r' | '\n' | '"' | '\\') {
            continue;
        }
        match ranges.last_mut() {
            Some(last) if last.1 + 1 == cp => last.1 = cp,
            _ => ranges.push((cp, cp)),
        }
    }
    let items: Vec<String> = ranges.iter().map(|(a, b)| format!("{{0x{:X}, 0x{:X}}}", a, b)).collect();
    println!("// {} ranges", items.len());
    let mut line = String::new();
    for item in items {
        if line.len() + item.len() + 2 > 96 {
            println!("    {}", line.trim_end());
            line.clear();
        }
        line.push_str(&item);
        line.push_str(", ");
    }
    println!("    {}", line.trim_end().trim_end_matches(','));
}
