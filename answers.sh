# shellcheck shell=sh disable=SC2034 # read as data; the tests source it
# What the built programs hold: the plain texts they keep enciphered, and
# quorrin's unlock value.
tavrel_text='You walked through a wall. Nicely done!'
quorrin_text='You found the way in. Bravo!!'
quorrin_unlock_code=0x4b1d0c7e
