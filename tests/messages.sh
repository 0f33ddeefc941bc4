# The plain texts that the programs hold enciphered.
tavrel_text='You walked through a wall. Nicely done!'
