# The CSV flattening of parlevo-invoke, approximately, for comparison:
#   jq -n -r -f bench/flatten.jq INPUT > out.csv
# INPUT is one JSON document or JSON Lines. Objects with a message-like key are
# rows (scalar fields only); other objects pass their identity fields down to the
# rows found below them, or are rows themselves when nothing is found below.
# Then the sender's name is looked up among participants, direction/uid/status
# are added, and rows are written under the union of keys in first-met order.

def hints: {"msg":1,"text":1,"body":1,"note":1,"reply":1,"message":1,"content":1,"payload":1,
  "caption":1,"snippet":1,"comment":1,"subject":1,"description":1,"chat_message":1,"message_text":1};
def identity_words: ["name","sender","from","author","user","display_name","username","first_name",
  "last_name","full_name","email","phone","uid","id","user_id","sender_id","author_id","identifier",
  "sid","participant","avatar","profile","profile_picture","status","presence","online_status",
  "state","user_status"];

# Each distinct key is classified once: 1 message hint, 2 identity, 3 both.
def key_classes: hints as $h | identity_words as $w
  | reduce (.. | objects | keys_unsorted[]) as $k ({}; .[$k] = 0)
  | with_entries(.key as $k | ($k | ascii_downcase) as $l
      | .value = (if $h[$l] then 1 else 0 end) + (if any($w[]; . as $x | $l | contains($x)) then 2 else 0 end));
def is_msg($c): any(keys_unsorted[]; $c[.] % 2 == 1);
def is_child: type == "object" or (type == "array" and any(.[]; type == "object"));

def records($ctx; $c):
  if type == "array" then .[] | records($ctx; $c)
  elif type == "object" then
    if is_msg($c) then $ctx + with_entries(select(.value | type != "object" and type != "array"))
    else
      . as $o
      | [ $o | to_entries[] | select((.value | is_child | not) and $c[.key] >= 2) ] as $id
      | ($ctx + ($id | from_entries)) as $ext
      | [ $o | to_entries[] | select(.value | is_child) | .value | records($ext; $c) ] as $below
      | if ($below | length) > 0 then $below[]
        else $ctx + ($o | map_values(if type == "object" or type == "array" then tojson else . end)) end
    end
  else empty end;

[inputs] | (if length == 1 then .[0] else . end) as $doc
| ($doc | key_classes) as $c
| ([ $doc | .. | objects | select(is_msg($c) | not)
     | select(.name != null and .id != null) | {key: (.id | tostring), value: .name} ]
   | from_entries) as $people
| [ $doc | records({}; $c)
    | (if .sender != null and $people[.sender | tostring] != null
       then ._resolved_sender_name = $people[.sender | tostring] else . end)
    | .direction = (if .from_me == true then "Sent" else "Received" end)
    | .uid = .id
    | .status = ((.status // "offline") | tostring | ascii_downcase) ] as $rows
| ($rows | reduce (.[] | keys_unsorted[]) as $k ({seen: {}, keys: []};
     if .seen[$k] then . else .seen[$k] = true | .keys += [$k] end) | .keys) as $cols
| ($cols | @csv),
  ($rows[] | [ .[$cols[]] ] | @csv)
